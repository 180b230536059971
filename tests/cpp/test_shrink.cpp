/*
 * Tests the drawing of tetrahedra shrunk towards their centres as loose triangles. Each kept cell
 * yields four triangles in a row, in cell order, with the cell's index stored per triangle and an
 * optional value per corner. The tests work backwards from that output: they find the cell of a
 * triangle, then recover which of its corners a moved point came from. Small meshes check shape
 * and values, a large one the order of the joined output, and bad input must throw.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "block_mesh.h"
#include "mesh/shrink.h"

using namespace korvel;

namespace {

// Barycentric coordinates of p in the tetrahedron (a, b, c, d), in double precision.
std::array<double, 4> barycentric(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d, const Vec3& p) {
    // Six times the signed volume spanned by three edges. The factors are widened to double before
    // multiplying, so the products do not lose digits in float.
    const auto det = [](const Vec3& u, const Vec3& v, const Vec3& w) {
        return double(u.x) * (double(v.y) * w.z - double(v.z) * w.y) -
               double(u.y) * (double(v.x) * w.z - double(v.z) * w.x) +
               double(u.z) * (double(v.x) * w.y - double(v.y) * w.x);
    };
    const double whole = det(b - a, c - a, d - a);
    // Each weight is the volume with one corner replaced by p, over the whole volume. The sign
    // cancels in the ratio, so cells of either orientation work; a flat cell would divide by zero.
    const double lb = det(p - a, c - a, d - a) / whole;
    const double lc = det(b - a, p - a, d - a) / whole;
    const double ld = det(b - a, c - a, p - a) / whole;
    return {1.0 - lb - lc - ld, lb, lc, ld};
}

Vec3 corner(const korvel::testing::BlockMesh& mesh, const Cell& cell, int k) {
    return toVec3(mesh.positions[static_cast<std::size_t>(cell[k])]);
}

}  // namespace

TEST(Shrink, EachCellShrinksTowardsItsOwnCentreInsideItselfFacingOut) {
    // Every shrunk corner lies at centre + f (corner - centre), which in barycentric terms is
    // (1 - f)/4 + f at its own corner and (1 - f)/4 at the others: strictly inside the
    // original cell, so the shrunk cells of a mesh never touch. Each face faces away from
    // its cell's centre whichever way the cell is oriented.
    korvel::testing::BlockMesh mesh = korvel::testing::makeBlock(2);
    // Swapping two corners turns every third cell inside out, so the mesh holds both orientations.
    for (std::size_t i = 0; i < mesh.cells.size(); i += 3) std::swap(mesh.cells[i][1], mesh.cells[i][2]);
    const float factor = 0.6f;
    // An empty keep list means all cells, unlike a full list of zeros, which keeps none.
    const TriangleSoup soup = shrinkCells(mesh.positions, mesh.cells, {}, factor);
    ASSERT_EQ(soup.triangleCount(), 4 * mesh.cells.size());
    ASSERT_EQ(soup.cellOfTriangle.size(), soup.triangleCount());
    EXPECT_TRUE(soup.values.empty());
    for (std::size_t t = 0; t < soup.triangleCount(); ++t) {
        SCOPED_TRACE(t);
        ASSERT_EQ(soup.cellOfTriangle[t], t / 4);
        const Cell& cell = mesh.cells[t / 4];
        const Vec3 a = corner(mesh, cell, 0), b = corner(mesh, cell, 1), c = corner(mesh, cell, 2),
                   d = corner(mesh, cell, 3);
        const Vec3 centre = (a + b + c + d) * 0.25f;
        // Triangles share no points: triangle t owns positions 3t to 3t + 2.
        const Vec3* p = &soup.positions[3 * t];
        for (int k = 0; k < 3; ++k) {
            const auto weights = barycentric(a, b, c, d, p[k]);
            // The largest weight tells which corner the point came from. At factor 0.6 it is 0.1 +
            // 0.6 = 0.7 and the other three are 0.1, which adds up to 1.
            int own = 0;
            for (int w = 0; w < 4; ++w) {
                if (weights[w] > weights[own]) own = w;
            }
            for (int w = 0; w < 4; ++w) {
                EXPECT_NEAR(weights[w], w == own ? 0.25 * (1 - factor) + factor : 0.25 * (1 - factor), 1e-5);
            }
        }
        const Vec3 normal = glm::cross(p[1] - p[0], p[2] - p[0]);
        // The cross product follows the winding, so a positive dot product means the corners run
        // the right way round for a face seen from outside.
        EXPECT_GT(glm::dot(normal, p[0] - centre), 0.0f);
    }
}

TEST(Shrink, ChosenCellsOnlyWithTheirValues) {
    const std::vector<Position> positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}};
    const std::vector<Cell> cells = {{0, 1, 2, 3}, {1, 2, 3, 4}, {0, 1, 3, 2}};
    // Any nonzero flag keeps a cell, 7 as well as 1, so cells 1 and 2 remain. Their original
    // indices are reported, not their places among the kept.
    const std::vector<std::uint8_t> keep = {0, 1, 7};
    const std::vector<float> perPoint = {10, 11, 12, 13, 14};
    const std::vector<float> perCell = {-1, -2, -3};

    // The flag beside the values says whether there is one per cell (true) or one per point
    // (false).
    const TriangleSoup byPoint = shrinkCells(positions, cells, keep, 0.5f, CellValues{perPoint, false});
    ASSERT_EQ(byPoint.cellOfTriangle, (std::vector<std::uint32_t>{1, 1, 1, 1, 2, 2, 2, 2}));
    ASSERT_EQ(byPoint.values.size(), byPoint.positions.size());
    for (std::size_t at = 0; at < byPoint.positions.size(); ++at) {
        // The moved corner keeps its own point's value: find the point it was moved from.
        const Cell& cell = cells[byPoint.cellOfTriangle[at / 3]];
        Vec3 centre(0.0f);
        for (const std::int32_t id : cell) centre += toVec3(positions[static_cast<std::size_t>(id)]) * 0.25f;
        // Undoes the factor 0.5 by doubling the distance from the centre. In cell 1 the centre is
        // (0.5, 0.5, 0.5), so a corner at (0.75, 0.25, 0.25) came from (1, 0, 0), point 1, whose
        // value is 11.
        const Vec3 from = centre + (byPoint.positions[at] - centre) * 2.0f;
        int found = -1;
        for (const std::int32_t id : cell) {
            if (glm::length(toVec3(positions[static_cast<std::size_t>(id)]) - from) < 1e-5f) found = id;
        }
        ASSERT_GE(found, 0) << "corner " << at;
        // Compared exactly: the value is carried over, not blended with the other corners'.
        EXPECT_EQ(byPoint.values[at], perPoint[static_cast<std::size_t>(found)]);
    }

    const TriangleSoup byCell = shrinkCells(positions, cells, keep, 0.5f, CellValues{perCell, true});
    for (std::size_t at = 0; at < byCell.values.size(); ++at) {
        EXPECT_EQ(byCell.values[at], perCell[byCell.cellOfTriangle[at / 3]]);
    }

    const TriangleSoup none = shrinkCells(positions, cells, std::vector<std::uint8_t>(3, 0), 0.5f);
    EXPECT_EQ(none.triangleCount(), 0u);
    EXPECT_TRUE(none.cellOfTriangle.empty());
}

TEST(Shrink, TwoHalvesOfALargeMeshJoinWhereTheyShould) {
    // Big enough for two threads; every third cell kept, so the second half starts at an
    // offset only the first half's count gives.
    const korvel::testing::BlockMesh mesh = korvel::testing::makeBlock(30);
    // 30^3 cubes of six tetrahedra make 162000 cells, of which 54000 are kept.
    ASSERT_GT(mesh.cells.size(), 100000u);
    std::vector<std::uint8_t> keep(mesh.cells.size(), 0);
    std::vector<std::uint32_t> expected;
    for (std::size_t i = 0; i < keep.size(); i += 3) {
        keep[i] = 1;
        for (int f = 0; f < 4; ++f) expected.push_back(static_cast<std::uint32_t>(i));
    }
    const TriangleSoup soup = shrinkCells(mesh.positions, mesh.cells, keep, 1.0f);
    ASSERT_EQ(soup.cellOfTriangle, expected);
    // At factor 1 the corners are the cell's own.
    for (std::size_t t = 0; t < soup.triangleCount(); t += 997) {
        // The step of 997 leaves remainder 1 when divided by 4, so the sample visits all four
        // faces of a cell in turn.
        const Cell& cell = mesh.cells[soup.cellOfTriangle[t]];
        for (int k = 0; k < 3; ++k) {
            bool isCorner = false;
            for (int c = 0; c < 4; ++c)
                isCorner |= glm::length(soup.positions[3 * t + k] - corner(mesh, cell, c)) < 1e-5f;
            EXPECT_TRUE(isCorner) << "triangle " << t;
        }
    }
}

TEST(Shrink, RefusesWhatItCannotDraw) {
    const std::vector<Position> positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const std::vector<Cell> cells = {{0, 1, 2, 3}};
    const std::vector<Cell> outside = {{0, 1, 2, 4}};
    const std::vector<float> two = {1, 2};
    const std::vector<std::uint8_t> keepTwo = {1, 1};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The factor must lie above 0 and at most 1. NaN compares false with everything, so a check
    // for values out of range has to be written to catch it too.
    for (const float factor : {0.0f, -0.5f, 1.01f, nan}) {
        EXPECT_THROW(shrinkCells(positions, cells, {}, factor), std::invalid_argument) << factor;
    }
    // Two flags for one cell; below, two values for four points, then two values for one cell.
    // Each list must match its count.
    EXPECT_THROW(shrinkCells(positions, cells, keepTwo, 0.5f), std::invalid_argument);
    EXPECT_THROW(shrinkCells(positions, cells, {}, 0.5f, CellValues{two, false}), std::invalid_argument);
    EXPECT_THROW(shrinkCells(positions, cells, {}, 0.5f, CellValues{two, true}), std::invalid_argument);
    // Caught by hand because the message is checked as well: it names the cell, the index and the
    // allowed range.
    try {
        shrinkCells(positions, outside, {}, 0.5f);
        FAIL() << "an index outside the points was read";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "cell 0 has vertex index 4, outside [0, 4)");
    }
}
