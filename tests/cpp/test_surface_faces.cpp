/*
 * Checks which tetrahedral meshes findBoundaryFaces accepts and how it describes their boundary. A
 * table of small meshes sets the expected face count, or no result where faces do not pair up
 * properly. A larger block then tests the size limit and the winding, resolving each face through
 * the records of triangulateCells.
 */
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "block_mesh.h"
#include "mesh/surface_faces.h"
#include "mesh/triangulation.h"

using namespace korvel;

namespace {

// Two tetrahedra on either side of the face (0, 1, 2), and a point 5 above, on 4's side.
const std::vector<Position> kPositions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.2f, 0.2f, 1}, {0.2f, 0.2f, -1}, {0.3f, 0.3f, -2}};

std::optional<std::size_t> boundarySize(const std::vector<Cell>& cells) {
    // The largest possible limit leaves only the mesh itself as a reason for having no result.
    const auto faces = findBoundaryFaces(kPositions, cells, SIZE_MAX);
    // No result and zero faces stay distinct: an empty mesh has a boundary of size 0.
    if (!faces) return std::nullopt;
    return faces->size();
}

}  // namespace

TEST(BoundaryFaces, ProperMeshesHaveABoundaryOthersNone) {
    struct Case {
        const char* what;
        std::vector<Cell> cells;
        std::optional<std::size_t> boundary;
    };
    // Two cells have eight faces; a properly shared one drops out of both, which leaves six.
    const Case cases[] = {
        {"one tetrahedron", {{0, 1, 2, 3}}, 4},
        {"the same, listed the other way round", {{1, 0, 2, 3}}, 4},
        {"two sharing a face, opposite sides", {{0, 1, 2, 3}, {0, 2, 1, 4}}, 6},
        {"the same with mixed corner orders", {{0, 1, 2, 3}, {0, 1, 2, 4}}, 6},
        {"a cell listed twice", {{0, 1, 2, 3}, {0, 1, 2, 3}}, std::nullopt},
        {"a cell listed twice, mirrored", {{0, 1, 2, 3}, {1, 0, 2, 3}}, std::nullopt},
        {"two on the same side of their face", {{0, 1, 2, 4}, {0, 1, 2, 5}}, std::nullopt},
        {"three sharing a face", {{0, 1, 2, 3}, {0, 1, 2, 4}, {0, 2, 1, 5}}, std::nullopt},
        {"a flat cell", {{0, 1, 2, 3}, {0, 1, 1, 3}}, std::nullopt},
        {"no cells", {}, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(boundarySize(c.cells), c.boundary) << c.what;
    }
}

TEST(BoundaryFaces, BoundaryFacesAreWoundCounterClockwiseFromOutside) {
    // A 6x6x6 block of unit cubes, six tetrahedra each: its boundary is 6 * 36 squares.
    const int n = 6;
    const korvel::testing::BlockMesh block = korvel::testing::makeBlock(n);
    const std::vector<Position>& positions = block.positions;
    std::vector<Cell> cells = block.cells;
    for (Cell& cell : cells) std::swap(cell[2], cell[3]);  // all of negative volume: turned inside out
    // The block has 6 * 36 * 2 = 432 boundary triangles. A limit of 431 refuses it and 432 accepts
    // it, so the limit is inclusive.
    EXPECT_FALSE(findBoundaryFaces(positions, cells, 6 * n * n * 2 - 1).has_value()) << "over the limit";
    const auto faces = findBoundaryFaces(positions, cells, 6 * n * n * 2);
    ASSERT_TRUE(faces.has_value());
    ASSERT_EQ(faces->size(), 6u * n * n * 2);
    // firstRecord indexes this list, so it must be built from the same cells in the same order.
    const VertexList records = triangulateCells(positions, cells);
    const Vec3 centre(n / 2.0f);
    for (const BoundaryFace& face : *faces) {
        const Vertex* corner = &records[face.firstRecord];
        Vec3 normal = glm::cross(corner[1].position - corner[0].position, corner[2].position - corner[0].position);
        // The records keep their cell's own winding; the flag says when it has to be reversed to
        // face out.
        if (face.inwardFacing) normal = -normal;
        // Wound counter-clockwise from outside: the right-hand normal points away from the block.
        EXPECT_GT(glm::dot(normal, corner[0].position - centre), 0.0f);
    }
}
