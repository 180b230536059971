#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/geometry_types.h"
#include "mesh/point_locator.h"

namespace korvel {

// Sums over the cells of each group: their volume and, for each column of a field given per
// point, the integral of its linear interpolant (a cell's volume times the mean of its
// corners' values: exact for a linear field), and the least and greatest corner value.
struct GroupTotals {
    std::size_t cells = 0;
    double volume = 0.0;
    std::vector<double> integral, min, max;  // one per column; min and max NaN for an empty group
};

// `values` holds `columns` values per point, row by row; `group` (one per cell, or empty for a
// single group 0) names each cell's group in [0, groupCount), or a negative number for none.
// Volumes count whichever way a cell is wound. A NaN corner value makes the integral NaN and
// is passed over by min and max. The cells are summed in two halves at once.
std::vector<GroupTotals> integrateGroups(ArrayView<Point3d> positions, ArrayView<Cell> cells,
                                         const double* values, std::size_t columns,
                                         ArrayView<std::int32_t> group, std::size_t groupCount);

}  // namespace korvel
