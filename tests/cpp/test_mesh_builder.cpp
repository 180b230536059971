#include <set>
#include <stdexcept>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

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

TEST(MeshBuilder, FitsTheFiniteBoxAndKeepsNoBoundaryForImproperMeshes) {
    const korvel::testing::BlockMesh block = korvel::testing::makeBlock(2, [](int i, int j, int k) {
        return Position{float(i) * 3.0f, float(j), float(k) - 1.0f};
    });
    const BuiltMesh mesh = buildMesh(block.positions, block.cells);
    EXPECT_EQ(mesh.fittedBox.min, Vec3(-1.0f, -1.0f / 3.0f, -1.0f / 3.0f));
    EXPECT_EQ(mesh.fittedBox.max, Vec3(1.0f, 1.0f / 3.0f, 1.0f / 3.0f));
    EXPECT_FLOAT_EQ(mesh.fit.model[0][0], 1.0f / 3.0f);

    std::vector<Cell> twice = block.cells;
    twice.push_back(block.cells.front());
    const BuiltMesh improper = buildMesh(block.positions, twice);
    EXPECT_FALSE(improper.boundaryKnown);
    EXPECT_TRUE(improper.boundary.empty());
    EXPECT_EQ(improper.triangles.size(), twice.size() * 12);

    const BuiltMesh empty = buildMesh(std::vector<Position>{}, std::vector<Cell>{});
    EXPECT_TRUE(empty.triangles.empty());
    EXPECT_EQ(empty.fit.model, Mat4(1.0f));
}

TEST(MeshBuilder, RefusesIndicesOutsideThePoints) {
    const std::vector<Position> positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (const Cell& cell : {Cell{0, 1, 2, 4}, Cell{0, -1, 2, 3}}) {
        EXPECT_THROW(buildMesh(positions, std::vector<Cell>{cell}), std::invalid_argument);
    }
    EXPECT_THROW(buildMesh(std::vector<Position>{}, std::vector<Cell>{{0, 0, 0, 0}}), std::invalid_argument);
}
