#pragma once

#include <cstdint>
#include <optional>

#include "base/geometry_types.h"
#include "mesh/triangle_soup.h"

namespace korvel {

// Values that travel with shrunk cells: one per point (each moved corner keeps its point's
// value) or one per cell (constant over the cell's four faces).
struct CellValues {
    ArrayView<float> values;
    bool perCell = false;
};

// Each chosen cell drawn apart from its neighbours: its four faces moved towards the cell's
// centre (the mean of its corners), every corner to centre + factor * (corner - centre), so
// that single cells stand apart with background between them. Faces are wound
// counter-clockwise as seen from outside their cell, whatever the cell's orientation.
//
// `keep`, when not empty, has one entry per cell: only cells with a non-zero entry are drawn.
// `factor` lies in (0, 1]; 1 draws the cells at their own size. Triangles come out in the
// order of their cells, four a cell, each with its cell's index in cellOfTriangle.
//
// std::invalid_argument for a factor outside (0, 1], a keep or values array of the wrong
// length, or a cell corner outside the point list (nothing is read out of range).
TriangleSoup shrinkCells(ArrayView<Position> positions, ArrayView<Cell> cells, ArrayView<std::uint8_t> keep,
                         float factor, const std::optional<CellValues>& values = std::nullopt);

// std::invalid_argument unless 0 < factor <= 1.
void checkShrinkFactor(float factor);

}  // namespace korvel
