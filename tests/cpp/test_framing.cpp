/*
 * Checks camera placement by projecting known points and comparing where they land. The fitting
 * tests go through fitView and orbitView, then measure the results in normalised device
 * coordinates, where the frame spans -1 to 1. The turntable test drives one Turntable through a
 * sequence of drags, so each expectation depends on the steps since the last reset.
 */
#include <cmath>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "camera/framing.h"
#include "camera/turntable.h"
#include "math_test_support.h"

using namespace korvel;
using korvel::testing::expectVec;

namespace {

// The corners of a box, as a mesh's surface points.
std::vector<Vec3> boxCorners(const Vec3& low, const Vec3& high) {
    std::vector<Vec3> corners;
    // The three low bits of i choose low or high for x, y and z: i = 5 (binary 101) gives high.x,
    // low.y, high.z.
    for (int i = 0; i < 8; ++i) {
        corners.emplace_back(i & 1 ? high.x : low.x, i & 2 ? high.y : low.y, i & 4 ? high.z : low.z);
    }
    return corners;
}

// Where a point lands in normalised device coordinates.
Vec3 project(const View& view, float aspect, const Vec3& p) {
    // The division by w below means something only for points in front of the eye, where w is
    // positive.
    const glm::vec4 clip = view.projection(aspect, 0.01f, 1000.0f) * view.viewMatrix() * glm::vec4(p, 1.0f);
    return Vec3(clip) / clip.w;
}

}  // namespace

TEST(Framing, AFittedViewHoldsEveryPointInsideTheMarginAndTouchesIt) {
    const std::vector<Vec3> shaft = boxCorners(Vec3(-4, -1, -1), Vec3(4, 1, 1));
    for (const float aspect : {4.0f / 3.0f, 16.0f / 9.0f, 0.5f}) {
        for (const char* name : {"+x", "-y", "+z", "iso"}) {
            SCOPED_TRACE(std::string(name) + " at aspect " + std::to_string(aspect));
            Vec3 direction;
            Vec3 up;
            namedDirection(name, direction, up);
            const View view = fitView(shaft, direction, up, aspect);
            expectVec(glm::normalize(view.eye - view.target), direction, 1e-4f);
            float widest = 0.0f;
            // The extremes start reversed, so the first projected point replaces them.
            float lowX = 1.0f, highX = -1.0f, lowY = 1.0f, highY = -1.0f;
            for (const Vec3& p : shaft) {
                const Vec3 ndc = project(view, aspect, p);
                // The frame is 2 wide in these coordinates, so a margin taken as a fraction on
                // both sides costs twice its value: 0.05 would leave 0.9.
                EXPECT_LE(std::abs(ndc.x), 1.0f - 2.0f * kFrameMargin + 1e-3f);
                EXPECT_LE(std::abs(ndc.y), 1.0f - 2.0f * kFrameMargin + 1e-3f);
                widest = std::max({widest, std::abs(ndc.x), std::abs(ndc.y)});
                lowX = std::min(lowX, ndc.x), highX = std::max(highX, ndc.x);
                lowY = std::min(lowY, ndc.y), highY = std::max(highY, ndc.y);
            }
            // Only the tighter axis reaches the margin, so the widest reach is taken over x and y
            // together.
            EXPECT_NEAR(widest, 1.0f - 2.0f * kFrameMargin, 0.03f) << "the mesh does not fill the frame";
            EXPECT_NEAR(lowX + highX, 0.0f, 0.02f) << "not centred across";
            EXPECT_NEAR(lowY + highY, 0.0f, 0.02f) << "not centred up and down";
        }
    }
    Vec3 direction;
    Vec3 up;
    EXPECT_THROW(namedDirection("top", direction, up), std::invalid_argument);
}

TEST(Framing, TheOrbitKeepsItsSphereInViewAndFollowsTheViewersRates) {
    EXPECT_EQ(orbitFrameCount(), 534);
    const Vec3 centre(10, -2, 3);
    for (const double t : {0.0, 4.5, 17.7}) {
        SCOPED_TRACE(t);
        const View view = orbitView(centre, 2.0f, Vec3(0, 0, 1), t, 16.0f / 9.0f);
        EXPECT_EQ(view.target, centre);
        // The centre is off the origin, so it must be subtracted before the angle is measured. At
        // t = 4.5 the elevation is 22.5 degrees, and at 17.7 it is 88.5, still short of the pole.
        const Vec3 offset = view.eye - centre;
        // Elevation rises 5 degrees a second, azimuth turns 80.
        EXPECT_NEAR(std::asin(offset.z / glm::length(offset)) * 57.29578f, 5.0 * t, 1e-3);
        for (const Vec3& p : {centre + Vec3(2, 0, 0), centre - Vec3(0, 2, 0), centre + Vec3(0, 0, 2)}) {
            const Vec3 ndc = project(view, 16.0f / 9.0f, p);
            EXPECT_LE(std::abs(ndc.x), 1.0f);
            EXPECT_LE(std::abs(ndc.y), 1.0f);
        }
    }
    Vec3 x0;
    Vec3 z0;
    orbitBasis(Vec3(0, 0, 1), x0, z0);
    // With the centre at the origin the eye is its own offset, and at time 0 it must lie along the
    // basis's first axis.
    const View start = orbitView(Vec3(0), 1.0f, Vec3(0, 0, 1), 0.0, 1.0f);
    expectVec(glm::normalize(start.eye), x0);
}

TEST(Turntable, DragTurnsWheelZoomsPanMovesAndResetReturns) {
    View home;
    home.target = Vec3(1, 2, 3);
    home.eye = home.target + Vec3(10, 0, 0);
    Turntable turntable(home);
    EXPECT_NEAR(turntable.azimuth(), 0.0f, 1e-4f);
    EXPECT_NEAR(turntable.distance(), 10.0f, 1e-4f);

    turntable.rotate(-100.0f, 0.0f);  // dragging left turns the view 40 degrees the other way
    EXPECT_NEAR(turntable.azimuth(), 40.0f, 1e-3f);
    turntable.rotate(0.0f, 1e6f);
    EXPECT_EQ(turntable.elevation(), Turntable::kMostElevation) << "never over the pole";
    // Each wheel step multiplies the distance by 0.85, so two steps take 10 to 7.225.
    turntable.zoom(2.0f);
    EXPECT_NEAR(turntable.distance(), 10.0f * 0.85f * 0.85f, 1e-3f);
    EXPECT_NEAR(glm::length(turntable.view().eye - turntable.view().target), turntable.distance(), 1e-3f);

    turntable.reset();
    turntable.pan(0.0f, 100.0f, 600);  // dragging down moves the view up: the target rises
    EXPECT_GT(turntable.view().target.z, 3.0f);
    // Panning shifts eye and target together, so the offset between them stays as it was at home.
    expectVec(turntable.view().eye - turntable.view().target, Vec3(10, 0, 0), 1e-3f);
    turntable.reset();
    expectVec(turntable.view().eye, home.eye, 1e-3f);
    expectVec(turntable.view().target, home.target, 1e-3f);
}
