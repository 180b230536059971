#pragma once

#include <cstdint>
#include <vector>

#include "base/geometry_types.h"
#include "mesh/triangle_soup.h"

namespace korvel {

// Quadratic volume cells, their nodes in VTK's order (as meshio keeps them): the corners, then
// a node on each edge, then (for hexa27 and wedge18) one in each quadrilateral face; a hexa27's
// node at its centre is not used here.
enum class QuadraticKind { Tetra10, Hexa20, Hexa27, Wedge15, Wedge18 };

int quadraticNodeCount(QuadraticKind kind);

struct QuadraticBlock {
    QuadraticKind kind;
    ArrayView<std::int32_t> nodes;  // quadraticNodeCount(kind) ids a cell
};

// The boundary of quadratic cells drawn curved: each face that belongs to one cell only (faces
// meet by the places of their corners) is placed by its own shape functions (the six-node
// triangle's, the eight-node serendipity or nine-node Lagrange quadrilateral's) at a grid of
// `level` pieces along each edge, and split into triangles. Only the face's own edges, curved
// as its sides, are kept in the edge flags; each triangle knows its cell, numbered through the
// blocks in order. Values, one per point when given, are interpolated the same way.
// std::invalid_argument for a node that is not a point or a level outside [1, 64].
TriangleSoup curvedBoundary(ArrayView<Position> positions, const std::vector<QuadraticBlock>& blocks,
                            int level, ArrayView<float> values = {});

}  // namespace korvel
