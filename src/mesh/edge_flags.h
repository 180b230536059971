#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "base/geometry_types.h"
#include "mesh/surface.h"

namespace korvel {

// Meshes of hexahedra, wedges and pyramids are drawn as the tetrahedra they were split into,
// whose new edges (face diagonals, spokes to a cell's centre) are not edges of the user's
// mesh. Each tetrahedron therefore carries a mask of its six edges that are edges of its
// original cell, bit e for the corner pair kTetEdges[e] (a tetrahedron read as one has all
// six, kAllTetEdges). The order is the one korvel.cells.edge_masks writes.
extern const std::array<std::array<int, 2>, 6> kTetEdges;
constexpr std::uint8_t kAllTetEdges = 0x3f;

// Which edges of a face of `cell` are drawn: bit k set when the edge opposite the face's
// corner k (between its other two corners) is an edge of the original cell. The fragment
// shader draws an edge where a corner's barycentric coordinate goes to zero, so bit k is
// the flag of corner k. A face corner that is not a corner of the cell is a caller's error;
// its edges count as not drawn.
std::uint8_t faceEdgeFlags(const Cell& cell, const std::array<std::int32_t, 3>& face,
                           std::uint8_t cellEdgeMask);

// The flags of every face of a surface, from each cell's edge mask (one byte per cell).
std::vector<std::uint8_t> surfaceEdgeFlags(const Surface& surface, ArrayView<Cell> cells,
                                           ArrayView<std::uint8_t> cellEdgeMasks);

}  // namespace korvel
