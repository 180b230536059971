#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "block_mesh.h"
#include "mesh/surface.h"

using namespace korvel;

namespace {

// Two tetrahedra on either side of the face (0, 1, 2), and a point further out on 4's side.
const std::vector<Position> kPositions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.2f, 0.2f, 1}, {0.2f, 0.2f, -1}, {0.3f, 0.3f, -2}};

// Every face must turn its right-hand normal away from its cell's other corner.
void expectOutward(const std::vector<Position>& positions, const std::vector<Cell>& cells, const Surface& surface) {
    for (std::size_t i = 0; i < surface.faces.size(); ++i) {
        const auto& f = surface.faces[i];
        const Cell& cell = cells[surface.cellOfFace[i]];
        int opposite = -1;
        for (const std::int32_t id : cell) {
            if (id != f[0] && id != f[1] && id != f[2]) opposite = id;
        }
        ASSERT_GE(opposite, 0);
        const Vec3 a = toVec3(positions[f[0]]), b = toVec3(positions[f[1]]), c = toVec3(positions[f[2]]);
        EXPECT_LT(glm::dot(glm::cross(b - a, c - a), toVec3(positions[opposite]) - a), 0.0f) << "face " << i;
    }
}

}  // namespace

TEST(Surface, EveryMeshHasASurfaceFacingOut) {
    struct Case {
        const char* what;
        std::vector<Cell> cells;
        std::size_t faces;
    };
    const Case cases[] = {
        {"one tetrahedron", {{0, 1, 2, 3}}, 4},
        {"the same, listed the other way round", {{1, 0, 2, 3}}, 4},
        {"two sharing a face", {{0, 1, 2, 3}, {0, 2, 1, 4}}, 6},
        {"the same with mixed orientations", {{0, 1, 2, 3}, {0, 1, 2, 4}}, 6},
        {"a cell listed twice counts once", {{0, 1, 2, 3}, {3, 2, 1, 0}}, 4},
        {"two on the same side of their face", {{0, 1, 2, 4}, {0, 1, 2, 5}}, 6},
        {"three sharing a face keep it three times", {{0, 1, 2, 3}, {0, 1, 2, 4}, {0, 2, 1, 5}}, 12},
        {"no cells", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Surface surface = extractSurface(kPositions, c.cells);
        EXPECT_EQ(surface.faces.size(), c.faces);
        EXPECT_EQ(surface.cellOfFace.size(), c.faces);
        expectOutward(kPositions, c.cells, surface);
    }
}

TEST(Surface, ACutKeepsWholeCellsAndUncoversTheFacesBetween) {
    // A block of n^3 cubes, six tetrahedra each, cut at x = k between cube layers: the kept
    // part is a box of k*n*n cubes, whose surface is its six sides, two triangles a square.
    const int n = 4;
    const int k = 3;
    const korvel::testing::BlockMesh block = korvel::testing::makeBlock(n);
    std::vector<std::uint8_t> keep(block.cells.size());
    for (std::size_t i = 0; i < block.cells.size(); ++i) {
        float x = 0;
        for (const std::int32_t id : block.cells[i]) x += block.positions[id][0] / 4.0f;
        keep[i] = x < k ? 1 : 0;
    }
    const Surface surface = extractSurface(block.positions, block.cells, keep.data());
    EXPECT_EQ(surface.faces.size(), static_cast<std::size_t>(2 * (2 * n * n + 4 * k * n)));
    for (const std::uint32_t cell : surface.cellOfFace) EXPECT_TRUE(keep[cell]);
    expectOutward(block.positions, block.cells, surface);
}

TEST(Surface, FilingTheFacesInSmallChunksChangesNothing) {
    // Chunks of a few faces split the corners into many runs: buckets bigger than a chunk,
    // corners with no faces, and faces whose corners lie in different runs.
    const korvel::testing::BlockMesh block = korvel::testing::makeBlock(3);
    std::vector<std::uint8_t> cut(block.cells.size());
    for (std::size_t i = 0; i < block.cells.size(); ++i) cut[i] = i % 3 != 0 ? 1 : 0;
    struct Case {
        const char* what;
        std::vector<Position> positions;
        std::vector<Cell> cells;
        const std::uint8_t* keep;
    };
    // Points 6 and 7 are used by no cell.
    std::vector<Position> spread = kPositions;
    spread.push_back({5, 5, 5});
    spread.push_back({6, 6, 6});
    const Case cases[] = {
        {"a block", block.positions, block.cells, nullptr},
        {"a block with a cut", block.positions, block.cells, cut.data()},
        {"cells listed twice and three on a face",
         spread,
         {{5, 1, 2, 0}, {0, 1, 2, 3}, {3, 2, 1, 0}, {0, 1, 2, 4}, {0, 2, 1, 5}, {4, 3, 1, 2}, {0, 1, 2, 3}},
         nullptr},
        {"a flat cell", spread, {{0, 1, 2, 2}, {0, 1, 2, 3}}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Surface whole = extractSurface(c.positions, c.cells, c.keep, c.cells.size() * 4);
        ASSERT_FALSE(whole.faces.empty());
        for (const std::size_t chunk : {1, 2, 3, 5, 8, 13}) {
            SCOPED_TRACE(chunk);
            const Surface chunked = extractSurface(c.positions, c.cells, c.keep, chunk);
            EXPECT_EQ(chunked.faces, whole.faces);
            EXPECT_EQ(chunked.cellOfFace, whole.cellOfFace);
        }
    }
}
