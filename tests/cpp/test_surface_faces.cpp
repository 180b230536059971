#include <cstdint>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "mesh/surface_faces.h"
#include "mesh/triangulation.h"

using namespace korvel;

namespace {

// Two tetrahedra on either side of the face (0, 1, 2), and a point 5 above, on 4's side.
const std::vector<Position> kPositions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.2f, 0.2f, 1}, {0.2f, 0.2f, -1}, {0.3f, 0.3f, -2}};

std::optional<std::size_t> boundarySize(const std::vector<Cell>& cells) {
    const auto faces = findBoundaryFaces(kPositions, cells, SIZE_MAX);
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
    std::vector<Position> positions;
    for (int k = 0; k <= n; ++k)
        for (int j = 0; j <= n; ++j)
            for (int i = 0; i <= n; ++i) positions.push_back({float(i), float(j), float(k)});
    const auto id = [n](int i, int j, int k) { return (k * (n + 1) + j) * (n + 1) + i; };
    const int kuhn[6][4] = {{0, 1, 3, 7}, {0, 1, 7, 5}, {0, 2, 7, 3}, {0, 2, 6, 7}, {0, 4, 5, 7}, {0, 4, 7, 6}};
    std::vector<Cell> cells;
    for (int k = 0; k < n; ++k)
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                int c[8];
                for (int v = 0; v < 8; ++v) c[v] = id(i + (v & 1), j + ((v >> 1) & 1), k + ((v >> 2) & 1));
                for (const auto& t : kuhn) cells.push_back({c[t[0]], c[t[1]], c[t[3]], c[t[2]]});
            }
    EXPECT_FALSE(findBoundaryFaces(positions, cells, 6 * n * n * 2 - 1).has_value()) << "over the limit";
    const auto faces = findBoundaryFaces(positions, cells, 6 * n * n * 2);
    ASSERT_TRUE(faces.has_value());
    ASSERT_EQ(faces->size(), 6u * n * n * 2);
    const VertexList records = triangulateCells(positions, cells);
    const Vec3 centre(n / 2.0f);
    for (const BoundaryFace& face : *faces) {
        const Vertex* corner = &records[face.firstRecord];
        Vec3 normal = glm::cross(corner[1].position - corner[0].position, corner[2].position - corner[0].position);
        if (face.inwardFacing) normal = -normal;
        // Wound counter-clockwise from outside: the right-hand normal points away from the block.
        EXPECT_GT(glm::dot(normal, corner[0].position - centre), 0.0f);
    }
}
