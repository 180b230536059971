#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <stdexcept>
#include <tuple>
#include <vector>

#include "block_mesh.h"
#include "mesh/mesh_builder.h"

using namespace korvel;

namespace {

using Corner = std::tuple<float, float, float>;

Corner key(const Vec3& p) { return {p.x, p.y, p.z}; }

}  // namespace

TEST(MeshBuilder, BoundaryIsWoundOutwardWhateverEachCellsOrientation) {
    // A block whose cells are listed in both orientations: the boundary must still face out,
    // and each boundary corner keeps its position and its face's normal.
    const int n = 6;
    korvel::testing::BlockMesh block = korvel::testing::makeBlock(n);
    for (std::size_t i = 0; i < block.cells.size(); i += 3) std::swap(block.cells[i][2], block.cells[i][3]);
    const BuiltMesh mesh = buildMesh(block.positions, block.cells);
    ASSERT_TRUE(mesh.boundaryKnown);
    ASSERT_EQ(mesh.boundary.size(), 3u * 6 * n * n * 2);
    EXPECT_EQ(mesh.triangles.size(), block.cells.size() * 12);

    std::set<std::tuple<Corner, Corner>> records;  // (position, normal) of every triangle corner
    for (const Vertex& v : mesh.triangles) records.insert({key(v.position), key(v.normal)});
    const Vec3 centre(n / 2.0f);
    for (std::size_t i = 0; i < mesh.boundary.size(); i += 3) {
        SCOPED_TRACE("boundary triangle " + std::to_string(i / 3));
        const Vec3 a = mesh.boundary[i].position;
        const Vec3 b = mesh.boundary[i + 1].position;
        const Vec3 c = mesh.boundary[i + 2].position;
        const Vec3 rightHand = glm::cross(b - a, c - a);
        // The block is convex: outward is away from its centre.
        EXPECT_GT(glm::dot(rightHand, (a + b + c) / 3.0f - centre), 0.0f);
        for (std::size_t k = 0; k < 3; ++k) {
            const Vertex& v = mesh.boundary[i + k];
            EXPECT_EQ(records.count({key(v.position), key(v.normal)}), 1u);
        }
    }
}

TEST(MeshBuilder, FitsTheFiniteBox) {
    const korvel::testing::BlockMesh block = korvel::testing::makeBlock(2, [](int i, int j, int k) {
        return Position{float(i) * 3.0f, float(j), float(k) - 1.0f};
    });
    const BuiltMesh mesh = buildMesh(block.positions, block.cells);
    EXPECT_EQ(mesh.fittedBox.min, Vec3(-1.0f, -1.0f / 3.0f, -1.0f / 3.0f));
    EXPECT_EQ(mesh.fittedBox.max, Vec3(1.0f, 1.0f / 3.0f, 1.0f / 3.0f));
    EXPECT_FLOAT_EQ(mesh.fit.model[0][0], 1.0f / 3.0f);

    const BuiltMesh empty = buildMesh(std::vector<Position>{}, std::vector<Cell>{});
    EXPECT_TRUE(empty.triangles.empty());
    EXPECT_TRUE(empty.boundaryKnown);
    EXPECT_TRUE(empty.boundary.empty());
    EXPECT_EQ(empty.fit.model, Mat4(1.0f));
}

// Meshes as files bring them: cells listed twice, turned inside out, flat, or with a
// corner that is not finite. Every one has a boundary. Cells without an outside (a corner
// not finite, no volume) are left out of the surface, which then closes around them, and are
// drawn whole after it, unculled.
TEST(MeshBuilder, EveryMeshHasABoundary) {
    const int n = 3;
    const korvel::testing::BlockMesh block = korvel::testing::makeBlock(n);
    const std::size_t sides = 3 * 6 * n * n * 2;  // the block's six sides, two triangles a square
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* what;
        std::vector<Position> positions;
        std::vector<Cell> cells;
        std::size_t culled;
        std::size_t drawnWhole;  // cells
    };
    std::vector<Cell> twice = block.cells;
    twice.push_back(block.cells[40]);
    twice.push_back({block.cells[7][3], block.cells[7][2], block.cells[7][1], block.cells[7][0]});
    std::vector<Cell> inverted = block.cells;
    for (Cell& cell : inverted) std::swap(cell[0], cell[1]);
    std::vector<Cell> flat = block.cells;
    flat.push_back({0, 1, 1, 5});
    // The block's corner (0, 0, 0) is in the six cells of the first cube only.
    std::vector<Position> notANumber = block.positions;
    notANumber[0] = {nan, 0.0f, 0.0f};
    std::vector<Position> infinite = block.positions;
    infinite[0] = {0.0f, -inf, 0.0f};
    const Case cases[] = {
        {"a proper block", block.positions, block.cells, sides, 0},
        {"cells listed twice, once mirrored", block.positions, twice, sides, 0},
        {"every cell turned inside out", block.positions, inverted, sides, 0},
        {"a flat cell added", block.positions, flat, sides, 1},
        {"a corner that is NaN", notANumber, block.cells, sides, 6},
        {"a corner at infinity", infinite, block.cells, sides, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const BuiltMesh mesh = buildMesh(c.positions, c.cells);
        ASSERT_TRUE(mesh.boundaryKnown);
        EXPECT_EQ(mesh.triangles.size(), c.cells.size() * 12);
        EXPECT_EQ(mesh.boundaryCulled, c.culled);
        EXPECT_EQ(mesh.boundary.size(), c.culled + 12 * c.drawnWhole);
        // The surface faces away from the block's centre, and where the first cube is left
        // out, the faces uncovered around it face into it.
        for (std::size_t i = 0; i < mesh.boundaryCulled; i += 3) {
            const Vec3 a = mesh.boundary[i].position, b = mesh.boundary[i + 1].position,
                       c3 = mesh.boundary[i + 2].position;
            const Vec3 middle = (a + b + c3) / 3.0f;
            const Vec3 rightHand = glm::cross(b - a, c3 - a);
            if (c.drawnWhole == 6 && glm::all(glm::lessThanEqual(middle, Vec3(1.0f)))) {
                EXPECT_GT(glm::dot(rightHand, Vec3(0.5f) - middle), 0.0f) << "triangle " << i / 3;
            } else {
                EXPECT_GT(glm::dot(rightHand, middle - Vec3(n / 2.0f)), 0.0f) << "triangle " << i / 3;
            }
        }
    }
}

// The search needs memory for every point; with far more points than cells it is skipped,
// and every triangle is drawn.
TEST(MeshBuilder, ManyUnusedPointsSkipTheSearch) {
    korvel::testing::BlockMesh block = korvel::testing::makeBlock(2);
    block.positions.resize(8 * block.cells.size() + 1025, block.positions.back());
    const BuiltMesh mesh = buildMesh(block.positions, block.cells);
    EXPECT_FALSE(mesh.boundaryKnown);
    EXPECT_TRUE(mesh.boundary.empty());
    EXPECT_EQ(mesh.triangles.size(), block.cells.size() * 12);
}

TEST(MeshBuilder, RefusesIndicesOutsideThePoints) {
    const std::vector<Position> positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (const Cell& cell : {Cell{0, 1, 2, 4}, Cell{0, -1, 2, 3}}) {
        EXPECT_THROW(buildMesh(positions, std::vector<Cell>{cell}), std::invalid_argument);
    }
    EXPECT_THROW(buildMesh(std::vector<Position>{}, std::vector<Cell>{{0, 0, 0, 0}}), std::invalid_argument);
}
