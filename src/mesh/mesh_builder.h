#pragma once

#include <atomic>
#include <optional>

#include "base/geometry_types.h"
#include "mesh/triangulation.h"

namespace korvel {

// Everything a mesh buffer draws, built from positions and cells without any GL: the full
// triangle list, the model fit, and the triangles that show the mesh from outside.
struct BuiltMesh {
    // 12 records per tetrahedron, as triangulateCells makes them.
    VertexList triangles;
    // What a view from outside needs, meaningful only when boundaryKnown (otherwise every
    // triangle has to be drawn: also for a mesh that cells of both orientations fold over
    // itself). First the faces of the surface (extractSurface), each wound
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
// change which faces it holds. Without `withBoundary` the boundary is left to findBoundary.
BuiltMesh buildMesh(ArrayView<Position> positions, ArrayView<Cell> cells, bool withBoundary = true);

// What BuiltMesh's boundary holds, found apart from the triangulation.
struct Boundary {
    VertexList triangles;
    std::size_t culled = 0;
};

// Whether the boundary of these cells is worth searching for: the search takes memory in
// proportion to the points, which a mostly unused point list does not repay.
bool boundaryWorthFinding(std::size_t pointCount, std::size_t cellCount);

// The boundary of the cells, its records those of triangulateCells; none when there is no
// memory for it, when `stop` is set before it is found, or when cells of both orientations
// fold the mesh over itself (then every triangle is drawn, as buildMesh leaves it).
std::optional<Boundary> findBoundary(ArrayView<Position> positions, ArrayView<Cell> cells,
                                     const std::atomic<bool>* stop = nullptr);

// What buildMesh checks before any work (the same refusals).
void checkCells(ArrayView<Position> positions, ArrayView<Cell> cells);

// The fit of buildMesh: the model matrices, the fitted box and whether every point is finite.
void fitMesh(ArrayView<Position> positions, BuiltMesh& mesh);

}  // namespace korvel
