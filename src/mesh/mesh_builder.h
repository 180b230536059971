#pragma once

#include "base/geometry_types.h"
#include "mesh/triangulation.h"

namespace korvel {

// Everything a mesh buffer draws, built from positions and cells without any GL: the full
// triangle list, the model fit, and, when the mesh has one, its boundary wound outward.
struct BuiltMesh {
    // 12 records per tetrahedron, as triangulateCells makes them.
    VertexList triangles;
    // The faces that occur once, each wound counter-clockwise as seen from outside the mesh
    // (corners reordered only: positions and normals as in `triangles`). Meaningful only when
    // boundaryKnown; otherwise every triangle has to be drawn.
    VertexList boundary;
    bool boundaryKnown = false;
    ModelFit fit;
    // The finite points' box after the fit (all zero for an empty mesh).
    BoundingBox fittedBox{Vec3(0.0f), Vec3(0.0f)};
};

// Refused before any work with std::invalid_argument when a cell index is outside
// [0, positions.size), and with std::length_error when the triangle list could not be drawn
// in one call. Memory exhaustion while triangulating is std::bad_alloc; the boundary only
// makes drawing cheaper, so when it cannot be found (no memory, not a proper mesh) the
// result simply has none.
BuiltMesh buildMesh(ArrayView<Position> positions, ArrayView<Cell> cells);

}  // namespace korvel
