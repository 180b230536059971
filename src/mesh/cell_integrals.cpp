/*
 * Totals volume, integral and extremes of point values over tetrahedra, group by group. The cells
 * are split into two halves that each go through sumRange, adding to totals of their own so that
 * neither needs a lock, and integrateGroups folds the second set into the first. A NaN bound means
 * that no number has been seen yet, a rule that the summing and the merging both rely on.
 */
#include "mesh/cell_integrals.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/concurrency.h"

namespace korvel {

namespace {

std::vector<GroupTotals> emptyTotals(std::size_t groups, std::size_t columns) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<GroupTotals> totals(groups);
    for (GroupTotals& t : totals) {
        t.integral.assign(columns, 0.0);
        t.min.assign(columns, nan);
        t.max.assign(columns, nan);
    }
    return totals;
}

void sumRange(ArrayView<Point3d> positions, ArrayView<Cell> cells, const double* values, std::size_t columns,
              ArrayView<std::int32_t> group, std::size_t begin, std::size_t end,
              std::vector<GroupTotals>& totals) {
    for (std::size_t c = begin; c < end; ++c) {
        const std::int64_t g = group.empty() ? 0 : group[c];
        // A cell whose group number is negative or past the last group counts nowhere.
        if (g < 0 || static_cast<std::size_t>(g) >= totals.size()) continue;
        const Cell& ids = cells[c];
        const Point3d& a = positions[static_cast<std::size_t>(ids[0])];
        double e[3][3];
        for (int k = 1; k < 4; ++k) {
            const Point3d& p = positions[static_cast<std::size_t>(ids[k])];
            for (int axis = 0; axis < 3; ++axis) e[k - 1][axis] = p[axis] - a[axis];
        }
        const double det = e[0][0] * (e[1][1] * e[2][2] - e[1][2] * e[2][1]) -
                           e[0][1] * (e[1][0] * e[2][2] - e[1][2] * e[2][0]) +
                           e[0][2] * (e[1][0] * e[2][1] - e[1][1] * e[2][0]);
        // The determinant is six times the signed volume; its sign depends only on the corner
        // order, so it is dropped. Edges (1,0,0), (0,1,0), (0,0,1) give 1/6.
        const double volume = std::abs(det) / 6.0;
        GroupTotals& t = totals[static_cast<std::size_t>(g)];
        ++t.cells;
        t.volume += volume;
        for (std::size_t j = 0; j < columns; ++j) {
            double sum = 0.0;
            for (int k = 0; k < 4; ++k) {
                // Values lie point by point: with 3 columns, column 1 of point 5 is at index 16.
                const double v = values[static_cast<std::size_t>(ids[k]) * columns + j];
                sum += v;
                if (std::isnan(v)) continue;  // in the sum already; never a bound
                if (std::isnan(t.min[j]) || v < t.min[j]) t.min[j] = v;
                if (std::isnan(t.max[j]) || v > t.max[j]) t.max[j] = v;
            }
            // Volume times the mean of the four corners, exact for a value linear across the cell:
            // volume 2 with corners 1, 2, 3, 6 gives 2 * 12 * 0.25 = 6. One NaN corner makes the
            // group's integral of this column NaN.
            t.integral[j] += volume * sum * 0.25;
        }
    }
}

}  // namespace

std::vector<GroupTotals> integrateGroups(ArrayView<Point3d> positions, ArrayView<Cell> cells,
                                         const double* values, std::size_t columns,
                                         ArrayView<std::int32_t> group, std::size_t groupCount) {
    std::vector<GroupTotals> first = emptyTotals(groupCount, columns);
    std::vector<GroupTotals> second = emptyTotals(groupCount, columns);
    // An odd count leaves the extra cell to the second half: 7 cells split into 0 to 2 and 3 to 6.
    const std::size_t middle = cells.size / 2;
    runBoth([&] { sumRange(positions, cells, values, columns, group, 0, middle, first); },
            [&] { sumRange(positions, cells, values, columns, group, middle, cells.size, second); });
    for (std::size_t g = 0; g < groupCount; ++g) {
        GroupTotals& t = first[g];
        const GroupTotals& u = second[g];
        t.cells += u.cells;
        t.volume += u.volume;
        for (std::size_t j = 0; j < columns; ++j) {
            t.integral[j] += u.integral[j];
            // A bound still NaN in the second half changes nothing; one still NaN in the first
            // takes the second's.
            if (!std::isnan(u.min[j]) && (std::isnan(t.min[j]) || u.min[j] < t.min[j])) t.min[j] = u.min[j];
            if (!std::isnan(u.max[j]) && (std::isnan(t.max[j]) || u.max[j] > t.max[j])) t.max[j] = u.max[j];
        }
    }
    return first;
}

}  // namespace korvel
