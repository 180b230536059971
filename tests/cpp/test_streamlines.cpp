/*
 * Traces streamlines through vector fields sampled on a cube of tetrahedra and checks their
 * points, times and stop reasons. Each test builds the box, a PointLocator over its points and
 * cells, and a field with one vector per point, then hands these to traceStreamlines with its
 * seeds. The rotation and the uniform field have exact solutions to compare with. The last test
 * has none, so it holds a joint trace against traces of single seeds.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "block_mesh.h"
#include "mesh/streamlines.h"

using namespace korvel;

namespace {

// The block [-1, 1]^3 of n^3 cubes (six tetrahedra each), as doubles.
struct Box {
    std::vector<Point3d> positions;
    std::vector<Cell> cells;
};

// Rescales grid coordinates only and keeps the points in order, so the block's cell indices stay
// valid. With n = 4, a grid coordinate of 3 becomes 2 * 3 / 4 - 1 = 0.5.
Box makeBox(int n) {
    const korvel::testing::BlockMesh block = korvel::testing::makeBlock(n);
    Box box{{}, block.cells};
    for (const Position& p : block.positions)
        box.positions.push_back({2.0 * p[0] / n - 1.0, 2.0 * p[1] / n - 1.0, 2.0 * p[2] / n - 1.0});
    return box;
}

// Samples f at the points in their order, three doubles each, so the x component at point i is at
// index 3 * i. The NaN test writes into the field by that layout.
template <class F>
std::vector<double> fieldOf(const Box& box, F f) {
    std::vector<double> v;
    for (const Point3d& p : box.positions) {
        const Point3d u = f(p);
        v.insert(v.end(), u.begin(), u.end());
    }
    return v;
}

// The length limit is far above the box's diagonal of about 3.46, so a straight line ends for
// another reason first. Tests that want the length to decide lower it themselves.
StreamlineOptions options(int direction = 1) {
    StreamlineOptions o;
    o.direction = direction;
    o.maxLength = 100.0;
    o.maxSteps = 100000;
    o.tolerance = 1e-8;
    o.maxStepLength = 0.05;
    o.minSpeed = 1e-12;
    return o;
}

}  // namespace

// A rigid rotation is linear, so the cells interpolate it exactly: what is left is the
// scheme's own error, and a line a turn long closes on its circle.
TEST(Streamlines, RigidRotationTracesCircles) {
    const Box box = makeBox(6);
    const PointLocator locator(box.positions, box.cells);
    const std::vector<double> field = fieldOf(box, [](const Point3d& p) {
        return Point3d{-p[1], p[0], 0.0};
    });
    // The largest radius is 0.85, so each circle stays inside the box and the line can run to its
    // full length.
    const std::vector<Point3d> seeds{{0.3, 0.0, 0.1}, {0.6, 0.0, -0.4}, {0.0, 0.85, 0.7}};
    StreamlineOptions o = options();
    const double turn = 2.0 * M_PI;
    for (const Point3d& seed : seeds) {
        const double radius = std::hypot(seed[0], seed[1]);
        // Length is radius times angle, so 1.1 turns need this much: about 2.07 for radius 0.3.
        o.maxLength = 1.1 * turn * radius;
        const Streamlines lines = traceStreamlines(locator, field.data(), {&seed, 1}, o);
        ASSERT_EQ(lines.lineCount(), 1u);
        EXPECT_EQ(lines.endStops[0], StreamlineStop::kMaxLength);
        // The angle turned (unwrapped) is the time, for a unit angular speed.
        const double start = std::atan2(seed[1], seed[0]);
        double angle = 0.0, previous = start;
        for (std::size_t i = 0; i < lines.points.size(); ++i) {
            const Point3d& p = lines.points[i];
            EXPECT_NEAR(std::hypot(p[0], p[1]), radius, 1e-6 * radius);
            EXPECT_DOUBLE_EQ(p[2], seed[2]);
            const double at = std::atan2(p[1], p[0]);
            // atan2 jumps by a turn at the negative x axis; the remainder takes that out. From 3.1
            // to -3.1 the raw difference is -6.2, which becomes about 0.083. This holds while
            // neighbouring points are less than half a turn apart.
            angle += std::remainder(at - previous, turn);
            previous = at;
            EXPECT_NEAR(angle, lines.times[i], 1e-6);
        }
        EXPECT_GT(angle, turn);
    }
}

TEST(Streamlines, UniformFieldEndsOnTheBoundaryFace) {
    const Box box = makeBox(4);
    const PointLocator locator(box.positions, box.cells);
    const std::vector<double> field = fieldOf(box, [](const Point3d&) { return Point3d{1.0, 0.5, 0.0}; });
    const Point3d seed{-0.5, -0.3, 0.2};
    // A backward line is listed from the seed outwards, so its exit is the last point. With 0 both
    // halves form one line: the backward exit comes first, with negative times, and the forward
    // exit last.
    for (int direction : {1, -1, 0}) {
        const Streamlines lines = traceStreamlines(locator, field.data(), {&seed, 1}, options(direction));
        const Point3d& last = lines.points.back();
        const Point3d& first = lines.points.front();
        // Forward it leaves through x = 1 at y = -0.3 + 0.75; backward through x = -1 at
        // y = -0.3 - 0.25.
        if (direction != -1) {
            EXPECT_EQ(lines.endStops[0], StreamlineStop::kBoundary);
            EXPECT_NEAR(last[0], 1.0, 1e-9);
            EXPECT_NEAR(last[1], 0.45, 1e-9);
        } else {
            EXPECT_NEAR(last[0], -1.0, 1e-9);
            EXPECT_NEAR(last[1], -0.55, 1e-9);
        }
        if (direction == 0) {
            EXPECT_EQ(lines.startStops[0], StreamlineStop::kBoundary);
            EXPECT_NEAR(first[0], -1.0, 1e-9);
            EXPECT_NEAR(first[1], -0.55, 1e-9);
            EXPECT_LT(lines.times.front(), 0.0);
        }
        // Straight: every point on the line through the seed along (2, 1, 0).
        for (const Point3d& p : lines.points) {
            // Zero when the offset from the seed is a multiple of (2, 1): at the forward exit it
            // is 1.5 - 2 * 0.75.
            EXPECT_NEAR((p[0] - seed[0]) - 2.0 * (p[1] - seed[1]), 0.0, 1e-9);
            EXPECT_DOUBLE_EQ(p[2], seed[2]);
        }
    }
}

TEST(Streamlines, StopsAtZeroSpeedNaNAndOutside) {
    const Box box = makeBox(3);
    const PointLocator locator(box.positions, box.cells);
    const std::vector<double> zero(3 * box.positions.size(), 0.0);
    std::vector<double> nan = fieldOf(box, [](const Point3d&) { return Point3d{1.0, 0.0, 0.0}; });
    // NaN on the corners with x > 0.5: a line along x stops before it gets there.
    for (std::size_t i = 0; i < box.positions.size(); ++i)
        if (box.positions[i][0] > 0.5) nan[3 * i] = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<Point3d> seeds{{0.1, 0.2, 0.3}, {5.0, 0.0, 0.0}, {std::nan(""), 0.0, 0.0}, {inf, 0, 0}};

    const Streamlines still = traceStreamlines(locator, zero.data(), seeds, options());
    ASSERT_EQ(still.lineCount(), 4u);
    // Line i owns the points from offsets[i] up to offsets[i + 1]. The seed at rest keeps just
    // itself, and the three that lie nowhere in the box keep no point but still count as lines
    // with a stop reason.
    EXPECT_EQ(still.offsets, (std::vector<std::int64_t>{0, 1, 1, 1, 1}));
    EXPECT_EQ(still.endStops[0], StreamlineStop::kZeroSpeed);
    EXPECT_EQ(still.points[0], seeds[0]);
    for (int i = 1; i < 4; ++i) EXPECT_EQ(still.endStops[i], StreamlineStop::kOutside);

    const Streamlines stopped = traceStreamlines(locator, nan.data(), {seeds.data(), 1}, options());
    EXPECT_EQ(stopped.endStops[0], StreamlineStop::kNotANumber);
    // With n = 3 the corners lie at x = -1, -1/3, 1/3 and 1, so the NaN values sit on x = 1 and
    // spoil only cells beyond 1/3.
    for (const Point3d& p : stopped.points) EXPECT_LE(p[0], 0.5 + 1e-12);
    for (double s : stopped.speeds) EXPECT_TRUE(std::isfinite(s));

    const Streamlines none = traceStreamlines(locator, zero.data(), {}, options());
    EXPECT_EQ(none.lineCount(), 0u);
}

TEST(Streamlines, ManySeedsOnThreadsMatchOneByOne) {
    const Box box = makeBox(5);
    const PointLocator locator(box.positions, box.cells);
    const std::vector<double> field = fieldOf(box, [](const Point3d& p) {
        return Point3d{-p[1] + 0.1, p[0], 0.2 * std::sin(3.0 * p[0])};
    });
    std::vector<Point3d> seeds;
    for (int i = 0; i < 64; ++i) seeds.push_back({-0.9 + 0.028 * i, 0.1, -0.5 + 0.015 * i});
    StreamlineOptions o = options(0);
    o.maxLength = 3.0;
    o.tolerance = 1e-6;
    const Streamlines all = traceStreamlines(locator, field.data(), seeds, o);
    ASSERT_EQ(all.lineCount(), seeds.size());
    // Every ninth seed from 0 to 63, which takes in both the first and the last line.
    for (std::size_t i = 0; i < seeds.size(); i += 9) {
        const Streamlines one = traceStreamlines(locator, field.data(), {&seeds[i], 1}, o);
        const auto begin = all.points.begin() + all.offsets[i];
        // Compared exactly, without a tolerance: a line must not depend on which other seeds are
        // traced with it.
        EXPECT_EQ(std::vector<Point3d>(begin, all.points.begin() + all.offsets[i + 1]), one.points);
    }
}
