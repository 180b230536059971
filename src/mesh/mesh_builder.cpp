#include "mesh/mesh_builder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/concurrency.h"
#include "mesh/surface.h"

namespace korvel {

namespace {

// The surface search takes memory in proportion to the number of points; a point list that
// is mostly unused is not worth it. Small meshes get the search whatever their points.
constexpr std::size_t kMostPointsPerCell = 8;
constexpr std::size_t kPointsAlwaysSearched = 1024;

// Below this many cells the boundary is found after the triangulation, on the same thread.
constexpr std::size_t kCellsForHelperThread = 20000;

// Each tetrahedron is 12 records, and one draw call counts them in a GLsizei.
constexpr std::size_t kMostCells = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max() / 12);

// Whether the cell has a side that faces can be turned towards: finite corners and a volume.
// Such cells are left out of the surface and drawn whole instead. A corner at infinity or NaN
// puts the cell's triangles wherever the GPU puts them, and a flat cell's faces have no
// outside; culling either could open a hole the full draw does not have, and leaving them in
// the surface would hide the faces of their neighbours that the full draw shows around them.
bool hasOutside(ArrayView<Position> positions, const Cell& cell) {
    const Position& p0 = positions[static_cast<std::size_t>(cell[0])];
    double e[3][3];
    for (int k = 1; k < 4; ++k) {
        const Position& p = positions[static_cast<std::size_t>(cell[k])];
        for (int axis = 0; axis < 3; ++axis) e[k - 1][axis] = double(p[axis]) - double(p0[axis]);
    }
    const double det = e[0][0] * (e[1][1] * e[2][2] - e[1][2] * e[2][1]) -
                       e[0][1] * (e[1][0] * e[2][2] - e[1][2] * e[2][0]) +
                       e[0][2] * (e[1][0] * e[2][1] - e[1][1] * e[2][0]);
    return std::isfinite(det) && det != 0.0;
}

// The three records of `face` (outward point ids of one of the cell's faces) in the cell's
// 12: the face of the cell with those corners, its records put in the face's order.
void copyFace(const Cell& cell, const std::array<std::int32_t, 3>& face, const Vertex* records, Vertex* out) {
    for (std::size_t f = 0; f < kTetFaces.size(); ++f) {
        const auto& corners = kTetFaces[f];
        const std::int32_t ids[3] = {cell[corners[0]], cell[corners[1]], cell[corners[2]]};
        const auto holds = [&](std::int32_t id) { return ids[0] == id || ids[1] == id || ids[2] == id; };
        if (!holds(face[0]) || !holds(face[1]) || !holds(face[2])) continue;
        for (int k = 0; k < 3; ++k) {
            const int at = ids[0] == face[k] ? 0 : ids[1] == face[k] ? 1 : 2;
            out[k] = records[3 * f + static_cast<std::size_t>(at)];
        }
        return;
    }
}

struct BoundaryPlan {
    Surface surface;
    std::vector<std::uint32_t> drawnWhole;  // cells without an outside
};

BoundaryPlan planBoundary(ArrayView<Position> positions, ArrayView<Cell> cells) {
    BoundaryPlan plan;
    std::vector<std::uint8_t> keep;
    for (std::size_t i = 0; i < cells.size; ++i) {
        if (hasOutside(positions, cells[i])) continue;
        if (keep.empty()) keep.assign(cells.size, 1);
        keep[i] = 0;
        plan.drawnWhole.push_back(static_cast<std::uint32_t>(i));
    }
    plan.surface = extractSurface(positions, cells, keep.empty() ? nullptr : keep.data());
    return plan;
}

}  // namespace

BuiltMesh buildMesh(ArrayView<Position> positions, ArrayView<Cell> cells) {
    if (const auto bad = findBadCellIndex(cells, positions.size)) {
        throw std::invalid_argument("cell " + std::to_string(bad->cell) + " has vertex index " +
                                    std::to_string(bad->index) + ", outside [0, " +
                                    std::to_string(positions.size) + ")");
    }
    if (cells.size > kMostCells) throw std::length_error("too many cells to draw in one buffer");

    BuiltMesh mesh;
    BoundaryPlan plan;
    bool planned = false;
    const auto findBoundary = [&]() noexcept {
        try {
            if (positions.size <= kMostPointsPerCell * cells.size + kPointsAlwaysSearched) {
                plan = planBoundary(positions, cells);
                planned = true;
            }
        } catch (const std::exception&) {
            plan = BoundaryPlan();
            planned = false;
        }
    };
    const auto triangulate = [&] { mesh.triangles = triangulateCells(positions, cells); };
    if (cells.size >= kCellsForHelperThread) {
        runBoth(triangulate, findBoundary);
    } else {
        triangulate();
        findBoundary();
    }

    if (!positions.empty()) {
        const BoundingBox box = computeBounds(positions);
        mesh.fit = fitToUnitCube(box);
        mesh.fittedBox = {Vec3(mesh.fit.model * glm::vec4(box.min, 1.0f)),
                          Vec3(mesh.fit.model * glm::vec4(box.max, 1.0f))};
        for (const Position& p : positions) {
            if (!std::isfinite(p[0] + p[1] + p[2])) {
                mesh.everyPointFinite = false;
                break;
            }
        }
    }

    if (planned) {
        const std::size_t culled = plan.surface.faces.size() * 3;
        try {
            mesh.boundary.resize(culled + plan.drawnWhole.size() * 12);
            mesh.boundaryCulled = culled;
            mesh.boundaryKnown = true;
        } catch (const std::bad_alloc&) {
            mesh.boundary = VertexList();
        }
    }
    if (mesh.boundaryKnown) {
        for (std::size_t i = 0; i < plan.surface.faces.size(); ++i) {
            const std::uint32_t cell = plan.surface.cellOfFace[i];
            copyFace(cells[cell], plan.surface.faces[i], &mesh.triangles[12 * std::size_t{cell}], &mesh.boundary[3 * i]);
        }
        Vertex* out = mesh.boundary.data() + mesh.boundaryCulled;
        for (const std::uint32_t cell : plan.drawnWhole) {
            const Vertex* records = &mesh.triangles[12 * std::size_t{cell}];
            std::copy(records, records + 12, out);
            out += 12;
        }
    }
    return mesh;
}

}  // namespace korvel
