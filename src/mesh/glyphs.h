#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/geometry_types.h"
#include "mesh/triangle_soup.h"

namespace korvel {

// The centre (mean of the four corners) of every cell.
std::vector<Position> cellCentres(ArrayView<Position> positions, ArrayView<Cell> cells);

// A readable choice of at most `maxCount` of the anchors whose vector is finite and not zero,
// spread evenly over their box: the box is divided into cubes of side `spacing` (no more cubes
// than maxCount) and each cube keeps the anchor nearest its centre. With no more usable
// anchors than maxCount, all of them are kept. Indices in increasing order.
struct GlyphSamples {
    std::vector<std::uint32_t> indices;
    float spacing = 0.0f;  // the side of the cubes; the box's longest side over maxCount when all are kept
};
GlyphSamples spreadSamples(ArrayView<Position> anchors, ArrayView<Position> vectors, std::size_t maxCount);

// Proportions of an arrow, as fractions of its length.
struct ArrowShape {
    int sides = 10;
    float shaftRadius = 0.035f;
    float tipRadius = 0.1f;
    float tipLength = 0.3f;
};

// An arrow for each chosen anchor, its tail on the anchor, along the vector, of length
// scale * |vector|; the values at every corner are the vector's length, and the triangles
// name `cellOf[anchor]` when cellOf is not empty. Without a scale, the longest arrow chosen is
// `spacing` long. Closed, wound counter-clockwise from outside.
TriangleSoup arrowGlyphs(ArrayView<Position> anchors, ArrayView<Position> vectors,
                         const std::vector<std::uint32_t>& chosen, std::optional<float> scale, float spacing,
                         bool anchorsAreCells, const ArrowShape& shape = {});

// Arrows for a vector field of a mesh, one per point or per cell (at its centre): at most
// maxCount of them, spread by spreadSamples, drawn by arrowGlyphs.
TriangleSoup fieldArrows(ArrayView<Position> positions, ArrayView<Cell> cells, ArrayView<Position> vectors,
                         bool perCell, std::size_t maxCount, std::optional<float> scale,
                         const ArrowShape& shape = {});

}  // namespace korvel
