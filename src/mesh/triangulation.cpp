/*
 * Turns tetrahedra into a flat list of triangle corners with normals for drawing, and computes the
 * box and model matrix that bring a mesh into view. Each cell owns a fixed block of 12 records, so
 * cells can be written in any order and by two threads at once. Corner indices are used unchecked
 * while triangulating, so checkCellIndices or findBadCellIndex has to come first.
 */
#include "mesh/triangulation.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "base/concurrency.h"

namespace korvel {

// Each edge is walked once in each direction, so the four normals all point out or all point in.
// For corners (0,0,0), (1,0,0), (0,1,0), (0,0,1), face {0, 1, 2} has normal (0,0,1), towards the
// fourth corner: a cell of positive volume gets inward normals.
const std::array<std::array<int, 3>, 4> kTetFaces = {{
    {0, 1, 2},
    {0, 3, 1},
    {0, 2, 3},
    {1, 3, 2},
}};

namespace {

// Below this many cells a second thread costs more than it saves.
constexpr std::size_t kCellsPerThread = 50000;

void triangulateRange(ArrayView<Position> positions, ArrayView<Cell> cells, std::size_t first,
                      std::size_t last, Vertex* out) {
    for (std::size_t i = first; i < last; ++i) triangulateCell(positions, cells[i], out + 12 * i);
}

}  // namespace

void triangulateCell(ArrayView<Position> positions, const Cell& cell, Vertex* out) {
    const Vec3 corners[4] = {toVec3(positions[static_cast<std::size_t>(cell[0])]),
                             toVec3(positions[static_cast<std::size_t>(cell[1])]),
                             toVec3(positions[static_cast<std::size_t>(cell[2])]),
                             toVec3(positions[static_cast<std::size_t>(cell[3])])};
    Vertex* record = out;
    for (const auto& face : kTetFaces) {
        const Vec3& p0 = corners[face[0]];
        const Vec3& p1 = corners[face[1]];
        const Vec3& p2 = corners[face[2]];
        const Vec3 e1 = p1 - p0;
        const Vec3 e2 = p2 - p0;
        const Vec3 n(e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x);
        record[0] = {p0, n};
        record[1] = {p1, n};
        record[2] = {p2, n};
        record += 3;
    }
}

void triangulateCellsInto(ArrayView<Position> positions, ArrayView<Cell> cells, Vertex* out) {
    if (cells.size < 2 * kCellsPerThread) {
        triangulateRange(positions, cells, 0, cells.size, out);
        return;
    }
    // The halves write disjoint parts of out, so no locking is needed; an odd cell goes to the
    // second half.
    const std::size_t half = cells.size / 2;
    runBoth([&] { triangulateRange(positions, cells, 0, half, out); },
            [&] { triangulateRange(positions, cells, half, cells.size, out); });
}

VertexList triangulateCells(ArrayView<Position> positions, ArrayView<Cell> cells) {
    VertexList vertices(cells.size * 12);
    triangulateCellsInto(positions, cells, vertices.data());
    return vertices;
}

BoundingBox computeBounds(ArrayView<Position> positions) {
    BoundingBox box{Vec3(0.0f), Vec3(0.0f)};
    for (int axis = 0; axis < 3; ++axis) {
        bool seen = false;
        float lo = 0.0f;
        float hi = 0.0f;
        for (const Position& p : positions) {
            const float v = p[axis];
            // Skips this coordinate only; the point's finite coordinates still count on the other
            // axes.
            if (!std::isfinite(v)) continue;
            if (!seen) {
                lo = hi = v;
                seen = true;
            } else if (v > hi) {
                hi = v;
            } else if (v < lo) {
                lo = v;
            }
        }
        box.min[axis] = lo;
        box.max[axis] = hi;
    }
    return box;
}

ModelFit fitToUnitCube(const BoundingBox& box) {
    const Vec3 extent = box.max - box.min;
    const float largest = std::max(extent.x, std::max(extent.y, extent.z));
    float scale = 2.0f / largest;
    // Catches a zero or NaN extent, one so small that the division overflows, and an infinite one
    // that gives scale 0, which would leave the matrix without an inverse.
    if (!(largest > 0.0f) || !std::isfinite(scale) || scale == 0.0f) scale = 1.0f;
    const Vec3 centre = (box.min + box.max) / 2.0f;

    ModelFit fit;
    fit.model = Mat4(1.0f);
    fit.model[0][0] = scale;
    fit.model[1][1] = scale;
    fit.model[2][2] = scale;
    // The centre is scaled because the translation applies after the scaling: x from 0 to 4 gives
    // scale 0.5 and offset -1, so 0 lands on -1 and 4 on 1.
    fit.model[3] = glm::vec4(-scale * centre.x, -scale * centre.y, -scale * centre.z, 1.0f);
    fit.modelInv = glm::inverse(fit.model);
    return fit;
}

std::optional<BadCellIndex> findBadCellIndex(ArrayView<Cell> cells, std::size_t vertexCount) {
    // An empty list has no first cell to take the address from.
    return findBadCellIndex(cells.empty() ? nullptr : cells[0].data(), cells.size, vertexCount);
}

void checkCellIndices(ArrayView<Cell> cells, std::size_t vertexCount) {
    if (const auto bad = findBadCellIndex(cells, vertexCount)) {
        throw std::invalid_argument(describeBadCellIndex(*bad, vertexCount));
    }
}

}  // namespace korvel
