/*
 * Checks how tetrahedra become drawable data. Positions and four-index cells go through
 * triangulateCells, which yields twelve vertices per cell, while positions alone go through
 * computeBounds and then fitToUnitCube, which gives a model matrix and its inverse. Cell indices
 * are checked separately by findBadCellIndex. Expected matrices are built by hand, and the cases
 * pin down winding, unnormalised normals, and the results for degenerate, empty and non-finite
 * input.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "math_test_support.h"
#include "mesh/triangulation.h"

using namespace korvel;

using korvel::testing::expectVec;

namespace {

void expectMatrix(const Mat4& actual, const Mat4& expected, float tolerance = 1e-6f) {
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r)
            EXPECT_NEAR(actual[c][r], expected[c][r], tolerance) << "column " << c << " row " << r;
    }
}

// Maps p to s * p + t. The shift comes after the scale, so centring a box takes t = -s * centre,
// not -centre.
Mat4 scaleTranslate(float s, Vec3 t) {
    Mat4 m(1.0f);
    m[0][0] = m[1][1] = m[2][2] = s;
    m[3] = glm::vec4(t, 1.0f);
    return m;
}

// In this order the corners have negative signed volume: cross(p1 - p0, p2 - p0) is (0, -1, 0),
// and its dot product with p3 - p0 = (0.5, 1, 0.5) is -1. The face normals therefore point
// outward.
const std::vector<Position> kDefaultPositions = {
    {-0.5f, -0.5f, -0.5f}, {0.5f, -0.5f, -0.5f}, {0.0f, -0.5f, 0.5f}, {0.0f, 0.5f, 0.0f}};

}  // namespace

TEST(Triangulation, DefaultTetrahedronWorkedThrough) {
    const std::vector<Cell> cells = {{0, 1, 2, 3}};
    const VertexList v = triangulateCells(kDefaultPositions, cells);
    ASSERT_EQ(v.size(), 12u);
    // The faces leave out corners 3, 2, 1 and 0 in turn. Normals are cross(b - a, c - a) in the
    // listed order, so face 1 gives (0.5, 1, 0.5) x (1, 0, 0) = (0, 0.5, -1); swapping two corners
    // would flip it.
    const int corners[4][3] = {{0, 1, 2}, {0, 3, 1}, {0, 2, 3}, {1, 3, 2}};
    const Vec3 normals[4] = {Vec3(0, -1, 0), Vec3(0, 0.5f, -1), Vec3(-1, 0.25f, 0.5f), Vec3(1, 0.25f, 0.5f)};
    for (int f = 0; f < 4; ++f) {
        for (int k = 0; k < 3; ++k) {
            const Vertex& record = v[3 * f + k];
            expectVec(record.position, toVec3(kDefaultPositions[corners[f][k]]));
            expectVec(record.normal, normals[f]);
        }
    }
    const BoundingBox box = computeBounds(kDefaultPositions);
    expectVec(box.min, Vec3(-0.5f));
    expectVec(box.max, Vec3(0.5f));
    const ModelFit fit = fitToUnitCube(box);
    expectMatrix(fit.model, scaleTranslate(2.0f, Vec3(0)));
    expectMatrix(fit.modelInv, scaleTranslate(0.5f, Vec3(0)));
}

TEST(Triangulation, SharedFaceAppearsTwiceWithOppositeNormals) {
    std::vector<Position> positions = kDefaultPositions;
    positions.push_back({0.0f, -1.5f, 0.0f});
    // Point 4 lies on the other side of the shared triangle, so the second cell lists it as 0, 2,
    // 1 to keep its volume negative too. It is the first face of both cells, hence vertices 0 to 2
    // and 12 to 14.
    const std::vector<Cell> cells = {{0, 1, 2, 3}, {0, 2, 1, 4}};
    const VertexList v = triangulateCells(positions, cells);
    ASSERT_EQ(v.size(), 24u);
    const int first[3] = {0, 1, 2};
    const int second[3] = {0, 2, 1};
    for (int k = 0; k < 3; ++k) {
        expectVec(v[k].position, toVec3(positions[first[k]]));
        expectVec(v[k].normal, Vec3(0, -1, 0));
        expectVec(v[12 + k].position, toVec3(positions[second[k]]));
        expectVec(v[12 + k].normal, Vec3(0, 1, 0));
    }
    const ModelFit fit = fitToUnitCube(computeBounds(positions));
    expectMatrix(fit.model, scaleTranslate(1.0f, Vec3(0, 0.5f, 0)));
}

TEST(Triangulation, PositiveVolumeGivesInwardNormalsAndOffCentreFit) {
    const std::vector<Position> positions = {{10, 0, 0}, {14, 0, 0}, {12, 2, 0}, {12, 1, 1}};
    const std::vector<Cell> cells = {{0, 1, 2, 3}};
    const VertexList v = triangulateCells(positions, cells);
    const Vec3 centroid(12.0f, 0.75f, 0.25f);
    for (int f = 0; f < 4; ++f) {
        const Vec3 toCentroid = centroid - v[3 * f].position;
        EXPECT_GT(glm::dot(v[3 * f].normal, toCentroid), 0.0f) << "face " << f << " points inward";
    }
    const BoundingBox box = computeBounds(positions);
    expectVec(box.min, Vec3(10, 0, 0));
    expectVec(box.max, Vec3(14, 2, 1));
    const ModelFit fit = fitToUnitCube(box);
    // The longest side, 4, gives scale 2 / 4 = 0.5, and the centre (12, 1, 0.5) times -0.5 gives
    // the shift. The shorter sides keep their proportions and do not reach -1 or 1.
    expectMatrix(fit.model, scaleTranslate(0.5f, Vec3(-6.0f, -0.5f, -0.25f)));
    expectVec(Vec3(fit.model * glm::vec4(10, 0, 0, 1)), Vec3(-1, -0.5f, -0.25f));
    expectVec(Vec3(fit.model * glm::vec4(14, 0, 0, 1)), Vec3(1, -0.5f, -0.25f));
    expectMatrix(fit.model * fit.modelInv, Mat4(1.0f), 1e-5f);
}

TEST(Triangulation, NormalLengthIsTwiceTheFaceArea) {
    const std::vector<Position> positions = {{0, 0, 0}, {3, 0, 0}, {0, 4, 0}, {0, 0, 1}};
    const VertexList v = triangulateCells(positions, std::vector<Cell>{{0, 1, 2, 3}});
    EXPECT_FLOAT_EQ(glm::length(v[0].normal), 12.0f);  // area 6
}

TEST(Triangulation, DegenerateFacesAreKeptWithZeroNormals) {
    // Corner 1 is repeated, so faces (0, 1, 1) and (1, 3, 1) have no area. They still take their
    // three vertices, which keeps the twelve-per-cell layout.
    const VertexList v = triangulateCells(kDefaultPositions, std::vector<Cell>{{0, 1, 1, 3}});
    ASSERT_EQ(v.size(), 12u);
    int zero = 0;
    for (int f = 0; f < 4; ++f) zero += v[3 * f].normal == Vec3(0) ? 1 : 0;
    EXPECT_GE(zero, 2);
}

TEST(Triangulation, UnusedPositionsWidenTheBoxAndEmptyCellListsStillFit) {
    std::vector<Position> positions = kDefaultPositions;
    positions.push_back({3.5f, 0.0f, 0.0f});
    EXPECT_TRUE(triangulateCells(positions, std::vector<Cell>{}).empty());
    const ModelFit fit = fitToUnitCube(computeBounds(positions));
    EXPECT_FLOAT_EQ(fit.model[0][0], 0.5f);  // longest side 4
}

TEST(Triangulation, FlatAndPointLikeMeshesKeepFiniteMatrices) {
    const std::vector<Position> flat = {{0, 0, 1}, {2, 0, 1}, {0, 1, 1}};
    ModelFit fit = fitToUnitCube(computeBounds(flat));
    expectMatrix(fit.model, scaleTranslate(1.0f, Vec3(-1, -0.5f, -1)));

    // Coincident points leave a longest side of zero. The scale falls back to 1, since 2 / 0 would
    // make the matrices infinite.
    const std::vector<Position> point = {{3, 4, 5}, {3, 4, 5}};
    fit = fitToUnitCube(computeBounds(point));
    expectMatrix(fit.model, scaleTranslate(1.0f, Vec3(-3, -4, -5)));
    expectMatrix(fit.modelInv, scaleTranslate(1.0f, Vec3(3, 4, 5)));
}

TEST(Triangulation, NonFiniteCoordinatesDoNotPoisonTheBox) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Bad values are dropped per coordinate, not per point: the point with a NaN x still supplies
    // y = 0 and z = 0. Dropping whole points would leave just (0, -2, 4).
    const std::vector<Position> positions = {{nan, 0, 0}, {-1, inf, 0}, {1, 2, nan}, {0, -2, 4}};
    const BoundingBox box = computeBounds(positions);
    expectVec(box.min, Vec3(-1, -2, 0));
    expectVec(box.max, Vec3(1, 2, 4));
    const std::vector<Position> allNan = {{nan, nan, nan}};
    const BoundingBox empty = computeBounds(allNan);
    expectVec(empty.min, Vec3(0));
    expectVec(empty.max, Vec3(0));
}

TEST(Triangulation, BadIndexIsFoundWithItsCellAndCorner) {
    // Cells 1 and 2 are both bad for four positions, and the earlier one is reported. With five
    // positions index 4 becomes valid, so the answer moves to cell 2.
    const std::vector<Cell> cells = {{0, 1, 2, 3}, {0, 1, 4, 2}, {-1, 0, 0, 0}};
    const auto bad = findBadCellIndex(cells, 4);
    ASSERT_TRUE(bad.has_value());
    EXPECT_EQ(bad->cell, 1u);
    EXPECT_EQ(bad->corner, 2);
    EXPECT_EQ(bad->index, "4");
    EXPECT_EQ(findBadCellIndex(std::vector<Cell>{{-1, 0, 0, 0}}, 4)->index, "-1");
    EXPECT_EQ(findBadCellIndex(cells, 5)->cell, 2u);
    EXPECT_FALSE(findBadCellIndex(std::vector<Cell>{{0, 1, 2, 3}}, 4).has_value());
}

// Enough cells for the check to split them between two threads: a bad index in either half,
// at either end of one, is found, and where both halves have one the first is named.
TEST(Triangulation, BadIndexInALongListIsFoundInEitherHalf) {
    // For a threshold of n this gives 2n + 3 cells, split into n + 1 and n + 2, so both halves
    // exceed n and the odd count tests an uneven split.
    const std::size_t count = 2 * kCheckedCellsPerThread + 3;
    const std::size_t half = count / 2;
    struct Case {
        std::vector<std::pair<std::size_t, int>> bad;  // (cell, corner) made out of range
        std::size_t cell;
        int corner;
    };
    const Case cases[] = {
        {{{0, 0}}, 0, 0},
        {{{half - 1, 3}}, half - 1, 3},
        {{{half, 0}}, half, 0},
        {{{count - 1, 3}}, count - 1, 3},
        {{{count - 1, 1}, {half + 5, 2}, {7, 1}}, 7, 1},
    };
    for (const Case& c : cases) {
        std::vector<Cell> cells(count, Cell{0, 1, 2, 3});
        for (const auto& [cell, corner] : c.bad) cells[cell][static_cast<std::size_t>(corner)] = 4;
        const auto bad = findBadCellIndex(cells, 4);
        ASSERT_TRUE(bad.has_value()) << "bad cell " << c.cell;
        EXPECT_EQ(bad->cell, c.cell);
        EXPECT_EQ(bad->corner, c.corner);
        EXPECT_EQ(bad->index, "4");
    }
    EXPECT_FALSE(findBadCellIndex(std::vector<Cell>(count, Cell{0, 1, 2, 3}), 4).has_value());
}
