/*
 * Checks slicePlane, clipPlane and levelSurfaces on blocks of tetrahedra whose answers are known
 * from geometry. The helpers measure a triangle soup as a whole: its area, the volume it encloses,
 * the way its triangles face and whether each lies in the cell it names. The main field is linear,
 * since interpolation along a straight edge reproduces such a field up to rounding, so values at
 * new corners can be compared with the formula. Other tests feed in NaN, a zero normal or values
 * of the wrong length, or a mesh large enough to be shared between threads.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "block_mesh.h"
#include "mesh/level_sets.h"

using namespace korvel;
using korvel::testing::BlockMesh;
using korvel::testing::makeBlock;

namespace {

using DVec3 = glm::dvec3;

// Triangles share no corners: triangle t owns positions 3t to 3t + 2. Widening to double keeps the
// sums below from adding float rounding of their own.
DVec3 corner(const TriangleSoup& soup, std::size_t t, int k) { return DVec3(soup.positions[3 * t + k]); }

// Its length is the triangle's area and its direction follows the winding: (0,0,0), (1,0,0),
// (0,1,0) gives (0, 0, 0.5).
DVec3 areaVector(const TriangleSoup& soup, std::size_t t) {
    return 0.5 * glm::cross(corner(soup, t, 1) - corner(soup, t, 0), corner(soup, t, 2) - corner(soup, t, 0));
}

// Adds lengths, so the winding does not matter and a face given twice counts twice.
double totalArea(const TriangleSoup& soup) {
    double area = 0.0;
    for (std::size_t t = 0; t < soup.triangleCount(); ++t) area += glm::length(areaVector(soup, t));
    return area;
}

// The volume a closed, outward-wound surface encloses (divergence theorem); a hole or a face
// turned the wrong way shows as a wrong volume.
double enclosedVolume(const TriangleSoup& soup) {
    // Each triangle spans a tetrahedron with the origin, with a sign from its winding; on a closed
    // surface the parts outside cancel, wherever the origin lies.
    double volume = 0.0;
    for (std::size_t t = 0; t < soup.triangleCount(); ++t) {
        volume += glm::dot(corner(soup, t, 0), glm::cross(corner(soup, t, 1), corner(soup, t, 2))) / 6.0;
    }
    return volume;
}

double linear(const DVec3& p) { return p.x + 2.0 * p.y + 3.0 * p.z; }

std::vector<float> pointField(const BlockMesh& mesh, double (*f)(const DVec3&)) {
    std::vector<float> values;
    for (const Position& p : mesh.positions) values.push_back(static_cast<float>(f(DVec3(p[0], p[1], p[2]))));
    return values;
}

// Every triangle lies in the cell it names: its centre inside the cell's box.
void expectInItsCell(const BlockMesh& mesh, const TriangleSoup& soup) {
    ASSERT_EQ(soup.cellOfTriangle.size(), soup.triangleCount());
    for (std::size_t t = 0; t < soup.triangleCount(); ++t) {
        const DVec3 centre = (corner(soup, t, 0) + corner(soup, t, 1) + corner(soup, t, 2)) / 3.0;
        const Cell& cell = mesh.cells[soup.cellOfTriangle[t]];
        for (int axis = 0; axis < 3; ++axis) {
            float low = 1e30f, high = -1e30f;
            for (const std::int32_t id : cell) {
                low = std::min(low, mesh.positions[id][axis]);
                high = std::max(high, mesh.positions[id][axis]);
            }
            EXPECT_GE(centre[axis], low - 1e-5) << "triangle " << t;
            EXPECT_LE(centre[axis], high + 1e-5) << "triangle " << t;
        }
    }
}

}  // namespace

TEST(Slice, APlaneThroughABlockIsItsCrossSectionWithTheFieldInterpolatedExactly) {
    // A block of 4^3 unit cubes; f = x + 2y + 3z is linear, so linear interpolation along the
    // edges gives f exactly at every corner of the slice.
    const BlockMesh mesh = makeBlock(4);
    const std::vector<float> f = pointField(mesh, linear);
    struct Case {
        const char* what;
        Vec3 origin, normal;
        double area;
    };
    const double root2 = std::sqrt(2.0);
    // Areas on a block of side 4: a cut across an axis is 4 * 4. The planes x + y = 4 and x = y
    // cross the square base along a diagonal, 4 * sqrt(2), and rise 4, which makes 16 * sqrt(2). A
    // plane lying on cell faces must give 16, neither 32 from the cells on both sides nor 0.
    const Case cases[] = {
        {"across x, inside a layer of cubes", {1.3f, 0, 0}, {1, 0, 0}, 16.0},
        {"across z, the other way", {0, 0, 2.7f}, {0, 0, -3}, 16.0},
        {"on the faces between two layers: each face once", {0, 2, 0}, {0, 1, 0}, 16.0},
        {"on the block's low side", {0, 0, 0}, {0, 0, 1}, 16.0},
        {"on the block's high side", {0, 0, 4}, {0, 0, 1}, 16.0},
        {"oblique, through the centre", {2, 2, 2}, {1, 1, 0}, 16.0 * root2},
        {"through the block's diagonal edges", {0, 0, 0}, {1, -1, 0}, 16.0 * root2},
        {"beside the block", {5, 0, 0}, {1, 0, 0}, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TriangleSoup soup = slicePlane(mesh.positions, mesh.cells, c.origin, c.normal, {f, false});
        EXPECT_NEAR(totalArea(soup), c.area, 1e-4);
        ASSERT_EQ(soup.values.size(), soup.positions.size());
        // Some normals are not of unit length, such as (0, 0, -3); once normalised, the dot
        // product below is a distance.
        const DVec3 n = glm::normalize(DVec3(c.normal));
        for (std::size_t i = 0; i < soup.positions.size(); ++i) {
            const DVec3 p(soup.positions[i]);
            EXPECT_NEAR(glm::dot(n, p - DVec3(c.origin)), 0.0, 1e-5);
            EXPECT_NEAR(soup.values[i], linear(p), 2e-5 * 24) << "corner " << i;
        }
        for (std::size_t t = 0; t < soup.triangleCount(); ++t) {
            // Strictly above 0, so a triangle of no area fails as well as one turned round.
            EXPECT_GT(glm::dot(areaVector(soup, t), n), 0.0)
                << "triangle " << t << " faces away from the normal";
        }
        expectInItsCell(mesh, soup);
    }
}

TEST(Slice, CellValuesStayConstantAndNoValuesGiveNone) {
    const BlockMesh mesh = makeBlock(2);
    std::vector<float> perCell;
    // A different value for each cell, so one taken from a neighbour would show.
    for (std::size_t c = 0; c < mesh.cells.size(); ++c) perCell.push_back(float(c) * 0.5f);
    const TriangleSoup soup =
        slicePlane(mesh.positions, mesh.cells, Vec3(0.5f, 0, 0), Vec3(1, 0, 0), {perCell, true});
    ASSERT_GT(soup.triangleCount(), 0u);
    ASSERT_EQ(soup.values.size(), soup.positions.size());
    for (std::size_t t = 0; t < soup.triangleCount(); ++t) {
        for (int k = 0; k < 3; ++k) EXPECT_EQ(soup.values[3 * t + k], perCell[soup.cellOfTriangle[t]]);
    }
    const TriangleSoup plain = slicePlane(mesh.positions, mesh.cells, Vec3(0.5f, 0, 0), Vec3(1, 0, 0));
    EXPECT_TRUE(plain.values.empty());
    EXPECT_EQ(plain.triangleCount(), soup.triangleCount());
    EXPECT_THROW(slicePlane(mesh.positions, mesh.cells, Vec3(0), Vec3(0)), std::invalid_argument);
}

TEST(Slice, CellsWithACornerThatIsNotFiniteGiveNothing) {
    BlockMesh mesh = makeBlock(2);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    mesh.positions[0] = {nan, 0, 0};  // the corner (0, 0, 0)
    const TriangleSoup soup = slicePlane(mesh.positions, mesh.cells, Vec3(0.5f, 0, 0), Vec3(1, 0, 0));
    // The slice's first quarter (x = 0.5 across the first cube, low y and z) loses the cells of corner 0.
    EXPECT_LT(totalArea(soup), 4.0);
    // Corner 0 belongs to the first cube alone, which holds 1 of the full area of 2 * 2, so at
    // least 3 must remain.
    EXPECT_GT(totalArea(soup), 3.0 - 1e-6);
    for (const Vec3& p : soup.positions)
        EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
}

TEST(Slice, ALargeMeshSplitBetweenThreadsGivesTheSameSlice) {
    const BlockMesh mesh = makeBlock(60);  // 1,296,000 cells and 226,981 points: two halves of each
    const std::vector<float> f = pointField(mesh, linear);
    const TriangleSoup soup =
        slicePlane(mesh.positions, mesh.cells, Vec3(0, 0, 45.5f), Vec3(0, 0, 1), {f, false});
    EXPECT_NEAR(totalArea(soup), 60.0 * 60.0, 1e-2);
    for (std::size_t i = 0; i < soup.positions.size(); ++i) {
        ASSERT_NEAR(soup.values[i], linear(DVec3(soup.positions[i])), 1e-4);
    }
    ASSERT_EQ(soup.cellOfTriangle.size(), soup.triangleCount());
    // The triangles must come in cell order whichever thread finishes first; a cell may give more
    // than one, and equal neighbours count as sorted.
    EXPECT_TRUE(std::is_sorted(soup.cellOfTriangle.begin(), soup.cellOfTriangle.end()));
}

TEST(Clip, TheKeptPartIsClosedAndHoldsTheVolumeBelowThePlane) {
    const BlockMesh mesh = makeBlock(4);
    const std::vector<float> f = pointField(mesh, linear);
    struct Case {
        const char* what;
        Vec3 origin, normal;
        double volume;
    };
    // The part behind the plane stays, where dot(normal, p - origin) <= 0. With normal (0, -1, 0)
    // at y = 3 that is y >= 3, a slab of 4 * 4 * 1 = 16. With (-1, -1, -1) at (1, 0, 0) it is x +
    // y + z >= 1, which loses a corner tetrahedron of 1/6.
    const Case cases[] = {
        {"keeps x below 1.5", {1.5f, 0, 0}, {1, 0, 0}, 1.5 * 16},
        {"keeps y above 3", {0, 3, 0}, {0, -1, 0}, 16.0},
        {"oblique through the centre: half", {2, 2, 2}, {1, 1, 1}, 32.0},
        {"a corner cut off", {1, 0, 0}, {-1, -1, -1}, 64.0 - 1.0 / 6.0},
        {"the whole block", {9, 0, 0}, {1, 0, 0}, 64.0},
        {"nothing", {-1, 0, 0}, {1, 0, 0}, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TriangleSoup soup = clipPlane(mesh.positions, mesh.cells, c.origin, c.normal, {f, false});
        // None of the planes that cut the block passes through the origin, so a missing cap would
        // take its share out of the sum.
        EXPECT_NEAR(enclosedVolume(soup), c.volume, 1e-3);
        ASSERT_EQ(soup.values.size(), soup.positions.size());
        const DVec3 n = glm::normalize(DVec3(c.normal));
        for (std::size_t i = 0; i < soup.positions.size(); ++i) {
            const DVec3 p(soup.positions[i]);
            EXPECT_LE(glm::dot(n, p - DVec3(c.origin)), 1e-5);
            EXPECT_NEAR(soup.values[i], linear(p), 1e-4);
        }
        expectInItsCell(mesh, soup);
    }
}

TEST(LevelSurfaces, OfALinearFieldArePlanesAtTheirLevelsFacingUphill) {
    const BlockMesh mesh = makeBlock(3);
    const std::vector<float> f = pointField(mesh, linear);
    // On a block of side 3 the field runs from 0 to 18, so 100 gives nothing and is absent from
    // the check below. Level 6 passes exactly through mesh points such as (1, 1, 1), as 1 + 2 + 3
    // = 6.
    const std::vector<float> levels = {2.5f, 6.0f, 17.25f, 100.0f};
    const TriangleSoup soup = levelSurfaces(mesh.positions, mesh.cells, f, levels);
    ASSERT_GT(soup.triangleCount(), 0u);
    ASSERT_EQ(soup.values.size(), soup.positions.size());
    const DVec3 uphill(1, 2, 3);
    for (std::size_t t = 0; t < soup.triangleCount(); ++t) {
        // Without values to colour by, the corners carry the level itself, so exact comparison is
        // right.
        const float level = soup.values[3 * t];
        EXPECT_TRUE(level == 2.5f || level == 6.0f || level == 17.25f);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(soup.values[3 * t + k], level);
            EXPECT_NEAR(linear(corner(soup, t, k)), level, 1e-4);
        }
        EXPECT_GT(glm::dot(areaVector(soup, t), uphill), 0.0);
    }
    expectInItsCell(mesh, soup);

    // Coloured by another linear field instead: its values at the corners, exactly.
    const auto other = [](const DVec3& p) { return 5.0 - p.x + 0.5 * p.z; };
    std::vector<float> g = pointField(mesh, other);
    // The surface still comes from f at level 6; g supplies just the values.
    const TriangleSoup coloured = levelSurfaces(mesh.positions, mesh.cells, f, {6.0f}, {g, false});
    ASSERT_GT(coloured.triangleCount(), 0u);
    for (std::size_t i = 0; i < coloured.positions.size(); ++i) {
        EXPECT_NEAR(coloured.values[i], other(DVec3(coloured.positions[i])), 1e-5);
    }
}

TEST(LevelSurfaces, OfTheDistanceFromTheCentreIsASphereOfThatRadius) {
    // A block of n^3 cubes of side 2 / n about the origin; |p| = 0.7 is a sphere inside it. The
    // larger block's points and cells are each split between two threads.
    for (const int n : {16, 60}) {
        SCOPED_TRACE(n);
        const double h = 2.0 / n;
        // The callback places the grid point (i, j, k): index 0 goes to -1 and index n to 1, so
        // the sphere of radius 0.7 fits inside.
        const BlockMesh mesh = makeBlock(n, [&](int i, int j, int k) {
            return Position{float(-1.0 + h * i), float(-1.0 + h * j), float(-1.0 + h * k)};
        });
        const std::vector<float> f = pointField(mesh, [](const DVec3& p) { return glm::length(p); });
        const double r = 0.7;
        const TriangleSoup soup = levelSurfaces(mesh.positions, mesh.cells, f, {float(r)});
        for (const Vec3& p : soup.positions) ASSERT_NEAR(glm::length(DVec3(p)), r, h);
        // Closed and facing out (where |p| grows): it encloses the ball, to the mesh's resolution.
        const double ball = 4.0 / 3.0 * M_PI * r * r * r;
        // Flat triangles only approximate the ball, hence margins of 3% on a volume of about 1.44
        // and 5% on an area of about 6.16.
        EXPECT_NEAR(enclosedVolume(soup), ball, 0.03 * ball);
        EXPECT_NEAR(totalArea(soup), 4.0 * M_PI * r * r, 0.05 * 4.0 * M_PI * r * r);
    }
}

TEST(LevelSurfaces, FieldValuesThatAreNotFiniteLeaveTheirCellsOut) {
    const BlockMesh mesh = makeBlock(2);
    std::vector<float> f = pointField(mesh, linear);
    f[13] = std::numeric_limits<float>::quiet_NaN();  // the block's centre: every cube's corner
    // The field had 1 + 2 + 3 = 6 at the centre, so this level would pass right through the point
    // that is now NaN.
    const TriangleSoup soup = levelSurfaces(mesh.positions, mesh.cells, f, {6.0f});
    for (const std::uint32_t cell : soup.cellOfTriangle) {
        for (const std::int32_t id : mesh.cells[cell]) EXPECT_NE(id, 13);
    }
    for (const Vec3& p : soup.positions) EXPECT_TRUE(std::isfinite(p.x));
    EXPECT_THROW(levelSurfaces(mesh.positions, mesh.cells, std::vector<float>(3), {1.0f}),
                 std::invalid_argument);
}
