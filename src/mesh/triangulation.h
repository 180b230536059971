#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "base/cell_indices.h"
#include "base/geometry_types.h"

namespace korvel {

// Corner triples of the four faces of a tetrahedron (a, b, c, d): (a, b, c), (a, d, b),
// (a, c, d), (b, d, c), all wound alike as seen from outside.
extern const std::array<std::array<int, 3>, 4> kTetFaces;

struct ModelFit {
    Mat4 model{1.0f};
    Mat4 modelInv{1.0f};
};

// Every tetrahedron contributes its four faces as 12 records, at 12*i + 3*f + k. Normals are
// the unnormalised cross products (length twice the face area). Indices must be in range:
// check them first with findBadCellIndex. Large meshes are split between two threads.
VertexList triangulateCells(ArrayView<Position> positions, ArrayView<Cell> cells);
// The same records written to out[0, 12 * cells.size), which the caller provides (a mapped GL
// buffer, say); and the 12 records of one cell.
void triangulateCellsInto(ArrayView<Position> positions, ArrayView<Cell> cells, Vertex* out);
void triangulateCell(ArrayView<Position> positions, const Cell& cell, Vertex* out);

// Axis-aligned box of all positions, used or not. Only finite coordinates count, so one NaN
// or infinity cannot throw the whole mesh out of view; an axis without any finite value
// gets the range [0, 0]. Needs at least one position.
BoundingBox computeBounds(ArrayView<Position> positions);

// The model matrix S(s) * T(-c) that puts the box's longest side on [-1, 1] and centres
// the rest, and its general 4x4 inverse. A box with no extent keeps scale 1 about its centre,
// so the matrices stay finite.
ModelFit fitToUnitCube(const BoundingBox& box);

// The determinant of the cell's edges from its first corner (six times its signed volume), in
// double precision; NaN or infinite where a corner is not finite.
inline double cellDeterminant(ArrayView<Position> positions, const Cell& cell) {
    const Position& p0 = positions[static_cast<std::size_t>(cell[0])];
    double e[3][3];
    for (int k = 1; k < 4; ++k) {
        const Position& p = positions[static_cast<std::size_t>(cell[k])];
        for (int axis = 0; axis < 3; ++axis) e[k - 1][axis] = double(p[axis]) - double(p0[axis]);
    }
    return e[0][0] * (e[1][1] * e[2][2] - e[1][2] * e[2][1]) -
           e[0][1] * (e[1][0] * e[2][2] - e[1][2] * e[2][0]) +
           e[0][2] * (e[1][0] * e[2][1] - e[1][1] * e[2][0]);
}

// The tetrahedron's face `face` (of kTetFaces) turned to face away from the cell's fourth corner,
// in double precision; a flat cell keeps the order it has.
inline std::array<std::int32_t, 3> outwardTetFace(ArrayView<Position> positions, const Cell& cell, int face) {
    const auto& corners = kTetFaces[static_cast<std::size_t>(face)];
    std::array<std::int32_t, 3> ids = {cell[corners[0]], cell[corners[1]], cell[corners[2]]};
    const int opposite = 6 - corners[0] - corners[1] - corners[2];
    const auto at = [&](std::int32_t id) { return positions[static_cast<std::size_t>(id)]; };
    const Position& a = at(ids[0]);
    const Position& b = at(ids[1]);
    const Position& c = at(ids[2]);
    const Position& d = at(cell[opposite]);
    double u[3], v[3], w[3];
    for (int k = 0; k < 3; ++k) {
        u[k] = double(b[k]) - a[k];
        v[k] = double(c[k]) - a[k];
        w[k] = double(d[k]) - a[k];
    }
    const double towardsOpposite = (u[1] * v[2] - u[2] * v[1]) * w[0] + (u[2] * v[0] - u[0] * v[2]) * w[1] +
                                   (u[0] * v[1] - u[1] * v[0]) * w[2];
    if (towardsOpposite > 0.0) std::swap(ids[1], ids[2]);
    return ids;
}

// The first cell corner whose index is outside [0, vertexCount), if any.
std::optional<BadCellIndex> findBadCellIndex(ArrayView<Cell> cells, std::size_t vertexCount);
// std::invalid_argument naming the first such corner ("cell 3 has vertex index 9, outside [0, 8)").
void checkCellIndices(ArrayView<Cell> cells, std::size_t vertexCount);

}  // namespace korvel
