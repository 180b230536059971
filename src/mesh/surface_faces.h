#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/geometry_types.h"

namespace korvel {

// The faces of a tetrahedral mesh that can be seen from outside it. In a proper mesh every
// face is shared by two tetrahedra lying on opposite sides of it, or belongs to one
// tetrahedron only and is part of the boundary; seen from outside the mesh, the shared faces
// are always hidden behind the boundary, so drawing the boundary alone gives the same picture.
//
struct BoundaryFace {
    std::uint32_t firstRecord;  // 12*i + 3*f in the triangle list of triangulateCells
    bool inwardFacing;          // wound counter-clockwise as seen from inside the mesh
};

// Returns the faces that occur once. Returns nothing when the mesh is not proper in that
// sense: a degenerate or non-finite tetrahedron, a face in three or more tetrahedra, or two
// tetrahedra on the same side of a face (inverted or duplicated cells); and also when the
// boundary has more than mostFaces faces. Indices must be in range.
std::optional<std::vector<BoundaryFace>> findBoundaryFaces(ArrayView<Position> positions,
                                                     ArrayView<Cell> cells, std::size_t mostFaces);

}  // namespace korvel
