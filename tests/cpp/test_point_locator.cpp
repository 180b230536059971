#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

#include "block_mesh.h"
#include "mesh/point_locator.h"

using namespace korvel;

namespace {

struct DoubleMesh {
    std::vector<Point3d> positions;
    std::vector<Cell> cells;
};

// The block of n^3 cubes (six tetrahedra each), its corners moved by a smooth warp so that no
// cell face lies on a grid plane of the locator.
DoubleMesh warpedBlock(int n) {
    const korvel::testing::BlockMesh block = korvel::testing::makeBlock(n);
    DoubleMesh mesh{{}, block.cells};
    for (const Position& p : block.positions) {
        const double x = p[0], y = p[1], z = p[2];
        mesh.positions.push_back(
            {x + 0.2 * std::sin(y + z) * (x > 0 && x < n), y + 0.2 * std::sin(x * z) * (y > 0 && y < n), z});
    }
    return mesh;
}

double linear(const Point3d& p) { return 1.5 + 2.0 * p[0] - 3.0 * p[1] + 0.5 * p[2]; }

double interpolated(const DoubleMesh& mesh, const PointLocation& at) {
    double value = 0.0;
    for (int k = 0; k < 4; ++k)
        value += at.weights[k] * linear(mesh.positions[static_cast<std::size_t>(mesh.cells[at.cell][k])]);
    return value;
}

}  // namespace

TEST(PointLocator, FindsTheCellOfEveryInsidePointAndInterpolatesLinearFieldsExactly) {
    const DoubleMesh mesh = warpedBlock(6);
    const PointLocator locator(mesh.positions, mesh.cells);
    std::mt19937 random(7);
    std::uniform_real_distribution<double> coordinate(0.0, 6.0);
    for (int i = 0; i < 5000; ++i) {
        // z is not warped and x, y stay away from the warped sides: every such point is inside.
        const Point3d p{coordinate(random) * 0.9 + 0.3, coordinate(random) * 0.9 + 0.3, coordinate(random)};
        const PointLocation at = locator.locate(p);
        ASSERT_GE(at.cell, 0) << p[0] << " " << p[1] << " " << p[2];
        double sum = 0.0;
        for (const double w : at.weights) {
            EXPECT_GE(w, -PointLocator::kDefaultTolerance);
            sum += w;
        }
        EXPECT_NEAR(sum, 1.0, 1e-14);
        EXPECT_NEAR(interpolated(mesh, at), linear(p), 1e-12 * std::abs(linear(p)) + 1e-13);
    }
}

TEST(PointLocator, CornersEdgesAndSharedFacesAreFound) {
    const DoubleMesh mesh = warpedBlock(3);
    const PointLocator locator(mesh.positions, mesh.cells);
    // Every mesh point, and the midpoints of every cell's edges, lie on cells' boundaries.
    std::vector<Point3d> points(mesh.positions);
    for (const Cell& cell : mesh.cells) {
        for (int a = 0; a < 4; ++a)
            for (int b = a + 1; b < 4; ++b) {
                const Point3d& p = mesh.positions[static_cast<std::size_t>(cell[a])];
                const Point3d& q = mesh.positions[static_cast<std::size_t>(cell[b])];
                points.push_back({(p[0] + q[0]) / 2, (p[1] + q[1]) / 2, (p[2] + q[2]) / 2});
            }
    }
    for (const Point3d& p : points) {
        const PointLocation at = locator.locate(p);
        ASSERT_GE(at.cell, 0);
        EXPECT_NEAR(interpolated(mesh, at), linear(p), 1e-12 * std::abs(linear(p)) + 1e-13);
    }
}

TEST(PointLocator, PointsOutsideTheCellsAreNotFound) {
    // The block of 3^3 cubes without its middle cube: a hole inside the mesh's box.
    const korvel::testing::BlockMesh block = korvel::testing::makeBlock(3);
    DoubleMesh mesh;
    for (const Position& p : block.positions) mesh.positions.push_back({p[0], p[1], p[2]});
    const int middle = (1 * 3 + 1) * 3 + 1;
    for (std::size_t c = 0; c < block.cells.size(); ++c)
        if (static_cast<int>(c / 6) != middle) mesh.cells.push_back(block.cells[c]);
    const PointLocator locator(mesh.positions, mesh.cells);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double tiny = 1e-7;  // far beyond the tolerance, for cells of size 1
    for (const Point3d& p : {Point3d{1.5, 1.5, 1.5}, Point3d{1.0 + tiny, 1.5, 1.5}, Point3d{-tiny, 1.0, 1.0},
                             Point3d{3.0 + tiny, 0.5, 0.5}, Point3d{0.5, 0.5, 100.0}, Point3d{nan, 0.5, 0.5},
                             Point3d{std::numeric_limits<double>::infinity(), 0.5, 0.5}}) {
        EXPECT_EQ(locator.locate(p).cell, -1) << p[0] << " " << p[1] << " " << p[2];
    }
    // Just inside the hole's walls and the box's sides, and a rounding error beyond them.
    for (const Point3d& p : {Point3d{1.0 - tiny, 1.5, 1.5}, Point3d{1.0 + 1e-12, 1.5, 1.5},
                             Point3d{-1e-12, 1.0, 1.0}, Point3d{3.0, 3.0, 3.0}}) {
        EXPECT_GE(locator.locate(p).cell, 0) << p[0] << " " << p[1] << " " << p[2];
    }
    // Without tolerance, only what lies in a cell.
    EXPECT_EQ(locator.locate({-1e-12, 1.0, 1.0}, 0.0).cell, -1);
}

TEST(PointLocator, FlatCellsHoldNoPointAndBadIndicesAreRefused) {
    DoubleMesh mesh{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, 0, 1}}, {{0, 1, 2, 3}, {0, 1, 2, 4}}};
    const PointLocator locator(mesh.positions, mesh.cells);
    const PointLocation at = locator.locate({0.2, 0.2, 0.0});
    EXPECT_EQ(at.cell, 1);  // on the face the flat cell covers too
    EXPECT_TRUE(std::isnan(locator.weights(0, {0.2, 0.2, 0.0})[0]));

    mesh.cells.push_back({0, 1, 2, 5});
    EXPECT_THROW(PointLocator(mesh.positions, mesh.cells), std::invalid_argument);
    const PointLocator empty(ArrayView<Point3d>{}, ArrayView<Cell>{});
    EXPECT_EQ(empty.locate({0, 0, 0}).cell, -1);
}

TEST(PointLocator, ASliverAcrossTheBoxDoesNotFillTheGrid) {
    DoubleMesh mesh = warpedBlock(8);
    const std::size_t n = mesh.positions.size();
    // Cells from one corner of the box to the other, as thin as a rounding error.
    mesh.positions.push_back({0, 0, 0});
    mesh.positions.push_back({8, 8, 8});
    mesh.positions.push_back({8, 8, 8 - 1e-9});
    mesh.positions.push_back({8, 8 - 1e-9, 8});
    for (int i = 0; i < 200; ++i)
        mesh.cells.push_back(
            {static_cast<int>(n), static_cast<int>(n + 1), static_cast<int>(n + 2), static_cast<int>(n + 3)});
    const PointLocator locator(mesh.positions, mesh.cells);
    EXPECT_LE(locator.entryCount(), 64 * mesh.cells.size() + 1);
    const PointLocation at = locator.locate({4.0, 4.0, 4.0});
    ASSERT_GE(at.cell, 0);
    EXPECT_NEAR(interpolated(mesh, at), linear({4.0, 4.0, 4.0}), 1e-12);
}

TEST(PointLocator, ABatchOnSeveralThreadsFindsWhatSingleQueriesFind) {
    const DoubleMesh mesh = warpedBlock(10);
    const PointLocator locator(mesh.positions, mesh.cells);
    std::mt19937 random(3);
    std::uniform_real_distribution<double> coordinate(-1.0, 11.0);
    std::vector<Point3d> points(100000);
    for (Point3d& p : points) p = {coordinate(random), coordinate(random), coordinate(random)};
    std::vector<std::int64_t> cells(points.size());
    std::vector<std::array<double, 4>> weights(points.size());
    locator.locateAll(points, cells.data(), weights.data());
    std::size_t inside = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const PointLocation at = locator.locate(points[i]);
        ASSERT_EQ(cells[i], at.cell);
        ASSERT_EQ(weights[i], at.weights);
        inside += at.cell >= 0;
    }
    EXPECT_GT(inside, points.size() / 2);
    EXPECT_LT(inside, points.size());
}

TEST(PointLocator, AFewPointsWithoutAnIndexAreFoundAsWithOne) {
    const DoubleMesh mesh = warpedBlock(9);
    const PointLocator locator(mesh.positions, mesh.cells);
    std::mt19937 random(5);
    std::uniform_real_distribution<double> coordinate(-0.5, 9.5);
    std::vector<Point3d> points(3000);
    for (Point3d& p : points) p = {coordinate(random), coordinate(random), coordinate(random)};
    // Mesh points (on several cells at once), and points that are not finite.
    for (std::size_t i = 0; i < 200; ++i) points[i] = mesh.positions[i * 3];
    points[200] = {std::numeric_limits<double>::quiet_NaN(), 1.0, 1.0};
    points[201] = {std::numeric_limits<double>::infinity(), 1.0, 1.0};
    std::vector<std::int64_t> cells(points.size());
    std::vector<std::array<double, 4>> weights(points.size());
    locateFew(mesh.positions, mesh.cells, points, cells.data(), weights.data());
    for (std::size_t i = 0; i < points.size(); ++i) {
        const PointLocation at = locator.locate(points[i]);
        ASSERT_EQ(cells[i], at.cell) << i;
        ASSERT_EQ(weights[i], at.weights) << i;
    }
}

// A segment through a warped block, and one wholly inside it: the cells crossed follow one
// another without a gap (each entered where the last is left), cover the segment's stretch
// inside the block, and each holds the middle of its own stretch. A segment that misses the
// block, or only grazes a corner, crosses nothing.
TEST(PointLocator, ASegmentCrossesCellAfterCellWithoutAGap) {
    const int n = 5;
    const DoubleMesh mesh = warpedBlock(n);
    const PointLocator locator({mesh.positions.data(), mesh.positions.size()},
                               {mesh.cells.data(), mesh.cells.size()});
    struct Case {
        Point3d a, b;
        double first, last;  // the stretch inside the block
    };
    // x runs from -1 to 6 over the first segment: it is inside for x in [0, 5].
    const Case cases[] = {{{-1.0, 2.3, 1.7}, {6.0, 2.9, 3.1}, 1.0 / 7.0, 6.0 / 7.0},
                          {{0.4, 0.3, 0.2}, {4.6, 4.1, 4.7}, 0.0, 1.0}};
    for (const Case& c : cases) {
        const std::vector<SegmentCrossing> found = locator.crossings(c.a, c.b);
        ASSERT_GT(found.size(), 10u);
        EXPECT_NEAR(found.front().enter, c.first, 1e-12);
        EXPECT_NEAR(found.back().leave, c.last, 1e-12);
        for (std::size_t i = 0; i < found.size(); ++i) {
            if (i > 0) EXPECT_NEAR(found[i].enter, found[i - 1].leave, 1e-12);
            const double t = 0.5 * (found[i].enter + found[i].leave);
            const Point3d middle{c.a[0] + t * (c.b[0] - c.a[0]), c.a[1] + t * (c.b[1] - c.a[1]),
                                 c.a[2] + t * (c.b[2] - c.a[2])};
            EXPECT_EQ(locator.locate(middle).cell, found[i].cell);
            double sum = 0.0;
            for (double w : found[i].enterWeights) {
                EXPECT_GE(w, 0.0);
                sum += w;
            }
            EXPECT_NEAR(sum, 1.0, 1e-15);
        }
    }
    EXPECT_TRUE(locator.crossings({-1.0, -1.0, -1.0}, {-2.0, 7.0, -1.0}).empty());
    EXPECT_TRUE(locator.crossings({-1.0, -1.0, 0.0}, {1.0, 1.0, 0.0}).size() <= 2u);  // along the bottom face
    EXPECT_TRUE(locator.crossings({-1.0, 1.0, 0.0}, {1.0, -1.0, 0.0}).empty());       // through a corner only
}
