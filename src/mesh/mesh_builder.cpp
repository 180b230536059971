#include "mesh/mesh_builder.h"

#include <exception>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>

#include "base/concurrency.h"
#include "mesh/surface_faces.h"

namespace korvel {

namespace {

// A boundary of more than this part of all faces is not worth a copy of its own.
constexpr std::size_t kMostBoundaryPart = 10;

// The boundary search takes memory in proportion to the number of points; a point list that
// is mostly unused is not worth it. Small meshes get the search whatever their points.
constexpr std::size_t kMostPointsPerCell = 8;
constexpr std::size_t kPointsAlwaysSearched = 1024;

// Below this many cells the boundary is found after the triangulation, on the same thread.
constexpr std::size_t kCellsForHelperThread = 20000;

// Each tetrahedron is 12 records, and one draw call counts them in a GLsizei.
constexpr std::size_t kMostCells = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max() / 12);

}  // namespace

BuiltMesh buildMesh(ArrayView<Position> positions, ArrayView<Cell> cells) {
    if (const auto bad = findBadCellIndex(cells, positions.size)) {
        throw std::invalid_argument("cell " + std::to_string(bad->cell) + " has vertex index " +
                                    std::to_string(bad->index) + ", outside [0, " +
                                    std::to_string(positions.size) + ")");
    }
    if (cells.size > kMostCells) throw std::length_error("too many cells to draw in one buffer");

    BuiltMesh mesh;
    std::optional<std::vector<BoundaryFace>> boundary;
    const auto findBoundary = [&]() noexcept {
        try {
            if (positions.size <= kMostPointsPerCell * cells.size + kPointsAlwaysSearched) {
                boundary = findBoundaryFaces(positions, cells, cells.size * 4 / kMostBoundaryPart);
            }
        } catch (const std::exception&) {
            boundary.reset();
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
    }

    // A corner that is not finite could stretch a triangle outside any box, but the boundary
    // search refuses every such cell, so a known boundary lies within the fitted box.
    if (boundary) {
        try {
            mesh.boundary.resize(boundary->size() * 3);
            mesh.boundaryKnown = true;
        } catch (const std::bad_alloc&) {
            mesh.boundary = VertexList();
        }
    }
    if (mesh.boundaryKnown) {
        for (std::size_t i = 0; i < boundary->size(); ++i) {
            const BoundaryFace& face = (*boundary)[i];
            const Vertex* corners = &mesh.triangles[face.firstRecord];
            mesh.boundary[3 * i] = corners[0];
            mesh.boundary[3 * i + 1] = corners[face.inwardFacing ? 2 : 1];
            mesh.boundary[3 * i + 2] = corners[face.inwardFacing ? 1 : 2];
        }
    }
    return mesh;
}

}  // namespace korvel
