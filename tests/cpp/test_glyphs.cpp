#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <vector>

#include "block_mesh.h"
#include "mesh/glyphs.h"

using namespace korvel;

namespace {

using DVec3 = glm::dvec3;

double enclosedVolume(const TriangleSoup& soup) {
    double volume = 0.0;
    for (std::size_t t = 0; t < soup.triangleCount(); ++t) {
        const DVec3 a(soup.positions[3 * t]), b(soup.positions[3 * t + 1]), c(soup.positions[3 * t + 2]);
        volume += glm::dot(a, glm::cross(b, c)) / 6.0;
    }
    return volume;
}

}  // namespace

TEST(Glyphs, CellCentresAreTheMeansOfTheirCorners) {
    const korvel::testing::BlockMesh mesh = korvel::testing::makeBlock(1);
    const std::vector<Position> centres = cellCentres(mesh.positions, mesh.cells);
    ASSERT_EQ(centres.size(), 6u);
    // Every one of the six tetrahedra holds the diagonal (0,0,0)-(1,1,1) and two other corners.
    double sum[3] = {0, 0, 0};
    for (const Position& c : centres) {
        for (int k = 0; k < 3; ++k) sum[k] += c[k];
    }
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(sum[k] / 6.0, 0.5, 1e-6);
    EXPECT_FLOAT_EQ(centres[0][0], 0.75f);  // (0,0,0), (1,0,0), (1,1,0), (1,1,1)
    EXPECT_FLOAT_EQ(centres[0][1], 0.5f);
    EXPECT_FLOAT_EQ(centres[0][2], 0.25f);
}

TEST(Glyphs, SamplesAreSpreadOverTheBoxOnePerCube) {
    // A grid of 21^3 points, one vector each; some vectors are zero or not finite.
    std::vector<Position> anchors, vectors;
    for (int k = 0; k <= 20; ++k)
        for (int j = 0; j <= 20; ++j)
            for (int i = 0; i <= 20; ++i) {
                anchors.push_back({float(i), float(j), float(k)});
                vectors.push_back({1, 0, 0});
            }
    vectors[0] = {0, 0, 0};
    vectors[1] = {std::numeric_limits<float>::quiet_NaN(), 0, 0};

    for (const std::size_t maxCount : {std::size_t{8}, std::size_t{100}, std::size_t{1000}}) {
        SCOPED_TRACE(maxCount);
        const GlyphSamples samples = spreadSamples(anchors, vectors, maxCount);
        ASSERT_LE(samples.indices.size(), maxCount);
        EXPECT_GE(samples.indices.size(), maxCount / 4);  // cubes that cover the box, most of them hit
        EXPECT_TRUE(std::is_sorted(samples.indices.begin(), samples.indices.end()));
        std::set<std::array<long, 3>> cubes;
        for (const std::uint32_t i : samples.indices) {
            EXPECT_NE(i, 0u);
            EXPECT_NE(i, 1u);
            std::array<long, 3> cube;
            for (int k = 0; k < 3; ++k) cube[k] = std::lround(std::floor(anchors[i][k] / samples.spacing));
            EXPECT_TRUE(cubes.insert(cube).second) << "two samples in one cube";
        }
    }
    // Few enough: all the usable ones.
    const GlyphSamples all = spreadSamples(anchors, vectors, anchors.size());
    EXPECT_EQ(all.indices.size(), anchors.size() - 2);
    // A flat layer of points (z = 0) still gets its samples.
    std::vector<Position> flat(anchors.begin(), anchors.begin() + 21 * 21);
    std::vector<Position> flatVectors(flat.size(), Position{0, 1, 0});
    const GlyphSamples layer = spreadSamples(flat, flatVectors, 50);
    EXPECT_LE(layer.indices.size(), 50u);
    EXPECT_GE(layer.indices.size(), 25u);
}

TEST(Glyphs, AnArrowIsClosedAlongItsVectorAndCarriesItsLength) {
    const std::vector<Position> anchors = {{1, 2, 3}, {0, 0, 0}};
    const std::vector<Position> vectors = {{0, 0, 2}, {0, 0, 0}};
    ArrowShape shape;
    const TriangleSoup soup = arrowGlyphs(anchors, vectors, {0, 1}, 1.5f, 0.0f, false, shape);
    const double length = 3.0;                                      // scale 1.5 times |v| = 2
    ASSERT_EQ(soup.triangleCount(), std::size_t(shape.sides) * 5);  // the zero vector has no arrow
    EXPECT_TRUE(soup.cellOfTriangle.empty());
    double top = -1e9, bottom = 1e9;
    for (std::size_t i = 0; i < soup.positions.size(); ++i) {
        const Vec3& p = soup.positions[i];
        EXPECT_EQ(soup.values[i], 2.0f);
        EXPECT_LE(std::hypot(p.x - 1.0, p.y - 2.0), length * shape.tipRadius + 1e-5);
        top = std::max(top, double(p.z));
        bottom = std::min(bottom, double(p.z));
    }
    EXPECT_NEAR(bottom, 3.0, 1e-6);
    EXPECT_NEAR(top, 3.0 + length, 1e-5);
    // Outward and closed, on regular polygons of `sides` corners. Moved to the origin, by the
    // divergence theorem: the tip's cone, and the shaft's prism less the flux its lid would
    // carry (the lid is left out, under the tip's base): 2/3 of the prism.
    const auto polygon = [&](double radius) {
        return 0.5 * shape.sides * radius * radius * std::sin(2.0 * M_PI / shape.sides);
    };
    const double neck = length * (1.0 - shape.tipLength);
    const double shaft = polygon(length * shape.shaftRadius), head = polygon(length * shape.tipRadius);
    TriangleSoup atOrigin = soup;
    for (Vec3& p : atOrigin.positions) p -= Vec3(1, 2, 3);
    const double expected = 2.0 / 3.0 * shaft * neck + head * (length - neck) / 3.0;
    EXPECT_NEAR(enclosedVolume(atOrigin), expected, 1e-4 * expected);
}

TEST(Glyphs, WithoutAScaleTheLongestArrowIsTheSpacingAndCellsAreNamed) {
    const std::vector<Position> anchors = {{0, 0, 0}, {5, 0, 0}, {0, 5, 0}};
    const std::vector<Position> vectors = {{1, 0, 0}, {0, 4, 0}, {0, 0, -2}};
    const TriangleSoup soup = arrowGlyphs(anchors, vectors, {0, 1, 2}, std::nullopt, 2.0f, true);
    ASSERT_EQ(soup.cellOfTriangle.size(), soup.triangleCount());
    double longest = 0.0;
    for (std::size_t t = 0; t < soup.triangleCount(); ++t) {
        const std::uint32_t anchor = soup.cellOfTriangle[t];
        ASSERT_LT(anchor, 3u);
        EXPECT_FLOAT_EQ(soup.values[3 * t], glm::length(toVec3(vectors[anchor])));
        for (int k = 0; k < 3; ++k) {
            longest =
                std::max(longest, double(glm::length(soup.positions[3 * t + k] - toVec3(anchors[anchor]))));
        }
    }
    EXPECT_NEAR(longest, 2.0, 1e-5);  // the tip of the arrow of length 4
    EXPECT_THROW(arrowGlyphs(anchors, vectors, {3}, 1.0f, 1.0f, false), std::out_of_range);
}
