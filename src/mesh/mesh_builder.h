#pragma once

#include "base/geometry_types.h"
#include "mesh/triangulation.h"

namespace korvel {

// Everything a mesh buffer draws, built from positions and cells without any GL: the full
// triangle list, the model fit, and the triangles that show the mesh from outside.
struct BuiltMesh {
    // 12 records per tetrahedron, as triangulateCells makes them.
    VertexList triangles;
    // What a view from outside needs, meaningful only when boundaryKnown (otherwise every
    // triangle has to be drawn). First the faces of the surface (extractSurface), each wound
    // counter-clockwise as seen from outside, to be drawn with back faces culled; then, from
    // `boundaryCulled` on, every triangle of the cells whose side cannot be told (a corner not
    // finite, or no volume), drawn as they are. Corners are reordered only: positions and
    // normals are those of `triangles`, so each face looks as in the full draw.
    VertexList boundary;
    std::size_t boundaryCulled = 0;
    bool boundaryKnown = false;
    ModelFit fit;
    // The finite points' box after the fit (all zero for an empty mesh).
    BoundingBox fittedBox{Vec3(0.0f), Vec3(0.0f)};
    // Whether every point is finite, so that every triangle lies within fittedBox.
    bool everyPointFinite = true;
};

// Refused before any work with std::invalid_argument when a cell index is outside
// [0, positions.size), and with std::length_error when the triangle list could not be drawn
// in one call. Memory exhaustion while triangulating is std::bad_alloc; the boundary only
// makes drawing cheaper, so when there is no memory to find it the result simply has none.
// Any mesh otherwise gets one: repeated, inverted, overlapping or non-manifold cells only
// change which faces it holds.
BuiltMesh buildMesh(ArrayView<Position> positions, ArrayView<Cell> cells);

}  // namespace korvel
