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
    const double det = cellDeterminant(positions, cell);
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

BoundaryPlan planBoundary(ArrayView<Position> positions, ArrayView<Cell> cells,
                          const std::atomic<bool>* stop = nullptr) {
    BoundaryPlan plan;
    std::vector<std::uint8_t> keep;
    for (std::size_t i = 0; i < cells.size; ++i) {
        if (hasOutside(positions, cells[i])) continue;
        if (keep.empty()) keep.assign(cells.size, 1);
        keep[i] = 0;
        plan.drawnWhole.push_back(static_cast<std::uint32_t>(i));
    }
    plan.surface =
        extractSurface(positions, cells, keep.empty() ? nullptr : keep.data(), kSurfaceFaceChunk, stop);
    return plan;
}

// The records of the plan's faces and of the cells drawn whole: those of the triangle list,
// made again for each cell concerned, so that the list itself need not be at hand.
Boundary boundaryRecords(const BoundaryPlan& plan, ArrayView<Position> positions, ArrayView<Cell> cells) {
    Boundary boundary;
    boundary.culled = plan.surface.faces.size() * 3;
    boundary.triangles.resize(boundary.culled + plan.drawnWhole.size() * 12);
    Vertex records[12];
    for (std::size_t i = 0; i < plan.surface.faces.size(); ++i) {
        const Cell& cell = cells[plan.surface.cellOfFace[i]];
        triangulateCell(positions, cell, records);
        copyFace(cell, plan.surface.faces[i], records, &boundary.triangles[3 * i]);
    }
    Vertex* out = boundary.triangles.data() + boundary.culled;
    for (const std::uint32_t cell : plan.drawnWhole) {
        triangulateCell(positions, cells[cell], out);
        out += 12;
    }
    return boundary;
}

}  // namespace

bool boundaryWorthFinding(std::size_t pointCount, std::size_t cellCount) {
    return pointCount <= kMostPointsPerCell * cellCount + kPointsAlwaysSearched;
}

std::optional<Boundary> findBoundary(ArrayView<Position> positions, ArrayView<Cell> cells,
                                     const std::atomic<bool>* stop) {
    try {
        const BoundaryPlan plan = planBoundary(positions, cells, stop);
        // A mesh folded over itself has no outside to draw alone: every triangle is drawn.
        if (!plan.surface.backFacesHidden) return std::nullopt;
        return boundaryRecords(plan, positions, cells);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    } catch (const std::length_error&) {
        return std::nullopt;
    } catch (const SearchStopped&) {
        return std::nullopt;
    }
}

void checkCells(ArrayView<Position> positions, ArrayView<Cell> cells) {
    if (const auto bad = findBadCellIndex(cells, positions.size)) {
        throw std::invalid_argument(describeBadCellIndex(*bad, positions.size));
    }
    if (cells.size > kMostCells) throw std::length_error("too many cells to draw in one buffer");
}

void fitMesh(ArrayView<Position> positions, BuiltMesh& mesh) {
    if (positions.empty()) return;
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

BuiltMesh buildMesh(ArrayView<Position> positions, ArrayView<Cell> cells, bool withBoundary) {
    checkCells(positions, cells);

    BuiltMesh mesh;
    BoundaryPlan plan;
    bool planned = false;
    const auto plan_ = [&]() noexcept {
        try {
            if (withBoundary && boundaryWorthFinding(positions.size, cells.size)) {
                plan = planBoundary(positions, cells);
                // Cells of both orientations fold the mesh over itself: faces inside it come
                // into view, and outside faces are wound towards the inside. Only drawing
                // every triangle shows such a mesh as it is.
                planned = plan.surface.backFacesHidden;
            }
        } catch (const std::exception&) {
            plan = BoundaryPlan();
            planned = false;
        }
    };
    const auto triangulate = [&] { mesh.triangles = triangulateCells(positions, cells); };
    if (withBoundary && cells.size >= kCellsForHelperThread) {
        runBoth(triangulate, plan_);
    } else {
        triangulate();
        plan_();
    }

    fitMesh(positions, mesh);

    if (planned) {
        try {
            Boundary boundary = boundaryRecords(plan, positions, cells);
            mesh.boundary = std::move(boundary.triangles);
            mesh.boundaryCulled = boundary.culled;
            mesh.boundaryKnown = true;
        } catch (const std::bad_alloc&) {
            mesh.boundary = VertexList();
        }
    }
    return mesh;
}

}  // namespace korvel
