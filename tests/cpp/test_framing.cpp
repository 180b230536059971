/*
 * Checks the cameras: views fitted to points, timed orbits, the mouse-driven turntable, lens zoom,
 * depth range and the refusal of views that cannot be drawn. Most tests build a View, push known
 * points through its projection and view matrices with project(), and compare where they land in
 * normalised device coordinates, which run from -1 to 1 across the frame. A View with a positive
 * parallelScale is orthographic, while zero selects the perspective lens, so many checks run once
 * for each.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "base/facts.h"
#include "camera/framing.h"
#include "camera/turntable.h"
#include "math_test_support.h"

using namespace korvel;
using korvel::testing::expectVec;

namespace {

// The corners of a box, as a mesh's surface points.
std::vector<Vec3> boxCorners(const Vec3& low, const Vec3& high) {
    std::vector<Vec3> corners;
    // The three low bits of i pick high or low for x, y and z, so i = 5 gives (high.x, low.y,
    // high.z).
    for (int i = 0; i < 8; ++i) {
        corners.emplace_back(i & 1 ? high.x : low.x, i & 2 ? high.y : low.y, i & 4 ? high.z : low.z);
    }
    return corners;
}

// Where a point lands in normalised device coordinates.
Vec3 project(const View& view, float aspect, const Vec3& p) {
    const glm::vec4 clip = view.projection(aspect, 0.01f, 1000.0f) * view.viewMatrix() * glm::vec4(p, 1.0f);
    // The division by w puts the perspective shrinking into the result; under an orthographic
    // projection w is 1 and it changes nothing.
    return Vec3(clip) / clip.w;
}

}  // namespace

TEST(Framing, AFittedViewHoldsEveryPointInsideTheMarginAndTouchesIt) {
    // A long thin box, so that the view direction and the frame's aspect decide whether width or
    // height limits the fit.
    const std::vector<Vec3> shaft = boxCorners(Vec3(-4, -1, -1), Vec3(4, 1, 1));
    for (const Projection projection : {Projection::Perspective, Projection::Orthographic})
        for (const float aspect : {4.0f / 3.0f, 16.0f / 9.0f, 0.5f}) {
            for (const char* name : {"+x", "-y", "+z", "iso"}) {
                SCOPED_TRACE(std::string(name) + " at aspect " + std::to_string(aspect) +
                             (projection == Projection::Orthographic ? ", orthographic" : ""));
                Vec3 direction;
                Vec3 up;
                namedDirection(name, direction, up);
                const View view = fitView(shaft, direction, up, aspect, kFrameMargin, projection);
                EXPECT_EQ(view.orthographic(), projection == Projection::Orthographic);
                expectVec(glm::normalize(view.eye - view.target), direction, 1e-4f);
                float widest = 0.0f;
                // The lows start at the top of the range and the highs at the bottom, so the first
                // point inside the frame replaces them.
                float lowX = 1.0f, highX = -1.0f, lowY = 1.0f, highY = -1.0f;
                for (const Vec3& p : shaft) {
                    const Vec3 ndc = project(view, aspect, p);
                    // Device coordinates span 2 across the frame, so a margin given as a fraction
                    // of the frame takes twice that from each side. A margin of 0.05 would leave
                    // points within 0.9.
                    EXPECT_LE(std::abs(ndc.x), 1.0f - 2.0f * kFrameMargin + 1e-3f);
                    EXPECT_LE(std::abs(ndc.y), 1.0f - 2.0f * kFrameMargin + 1e-3f);
                    widest = std::max({widest, std::abs(ndc.x), std::abs(ndc.y)});
                    lowX = std::min(lowX, ndc.x), highX = std::max(highX, ndc.x);
                    lowY = std::min(lowY, ndc.y), highY = std::max(highY, ndc.y);
                }
                // Staying inside the margin is not enough, since a camera placed far too far away
                // would do that as well. The outermost point has to come close to the limit.
                EXPECT_NEAR(widest, 1.0f - 2.0f * kFrameMargin, 0.03f) << "the mesh does not fill the frame";
                // The extremes cancel when the empty space on both sides is equal: -0.9 and 0.9
                // sum to 0, while -0.9 and 0.7 would give -0.2.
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
        const Vec3 offset = view.eye - centre;
        // Elevation rises 5 degrees a second, azimuth turns 80.
        EXPECT_NEAR(std::asin(offset.z / glm::length(offset)) * 57.29578f, 5.0 * t, 1e-3);
        // Three points on the sphere's surface, along its x, y and z axes, stand in for the whole
        // sphere.
        for (const Vec3& p : {centre + Vec3(2, 0, 0), centre - Vec3(0, 2, 0), centre + Vec3(0, 0, 2)}) {
            const Vec3 ndc = project(view, 16.0f / 9.0f, p);
            EXPECT_LE(std::abs(ndc.x), 1.0f);
            EXPECT_LE(std::abs(ndc.y), 1.0f);
        }
    }
    Vec3 x0;
    Vec3 z0;
    orbitBasis(Vec3(0, 0, 1), x0, z0);
    const View start = orbitView(Vec3(0), 1.0f, Vec3(0, 0, 1), 0.0, 1.0f);
    // At time zero the eye stands along the first basis vector, with no elevation.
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
    // 100 pixels give 40 degrees, so the rate is 0.4 degrees a pixel, with the sign reversed.
    EXPECT_NEAR(turntable.azimuth(), 40.0f, 1e-3f);
    turntable.rotate(0.0f, 1e6f);
    // A drag this long would pass the pole many times over. The elevation stops exactly at the
    // limit, which allows an exact comparison.
    EXPECT_EQ(turntable.elevation(), Turntable::kMostElevation) << "never over the pole";
    turntable.zoom(2.0f);
    // Each wheel step multiplies the distance by 0.85, so two steps from 10 give 7.225.
    EXPECT_NEAR(turntable.distance(), 10.0f * 0.85f * 0.85f, 1e-3f);
    EXPECT_NEAR(glm::length(turntable.view().eye - turntable.view().target), turntable.distance(), 1e-3f);

    turntable.reset();
    // The reset above restores the home view first, so the pan starts from a target height of 3
    // and an offset of (10, 0, 0).
    turntable.pan(0.0f, 100.0f, 600);  // dragging down moves the view up: the target rises
    EXPECT_GT(turntable.view().target.z, 3.0f);
    // Panning shifts eye and target together, so the offset between them keeps its length and
    // direction.
    expectVec(turntable.view().eye - turntable.view().target, Vec3(10, 0, 0), 1e-3f);
    turntable.reset();
    expectVec(turntable.view().eye, home.eye, 1e-3f);
    expectVec(turntable.view().target, home.target, 1e-3f);

    // Centred on a small sphere, from the same side: a radius fills a twelfth of the height.
    turntable.centreOn(Vec3(5, 5, 5), 0.5f);
    expectVec(turntable.view().target, Vec3(5, 5, 5), 1e-5f);
    const float halfHeight = turntable.distance() * std::tan(glm::radians(home.fovYDegrees) * 0.5f);
    // Half the visible height at the target comes to 3 units for a radius of 0.5. The ratio is 1/6
    // of the half height, hence 1/12 of the whole.
    EXPECT_NEAR(0.5f / halfHeight, 1.0f / 6.0f, 1e-4f);
    expectVec(glm::normalize(turntable.view().eye - turntable.view().target), Vec3(1, 0, 0), 1e-4f);
}

TEST(Framing, AViewThatCannotBeDrawnIsRefused) {
    View good;
    EXPECT_NO_THROW(checkView(good));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Five copies of a view that passes, each spoiled in one way, so a refusal can only come from
    // that one change.
    std::vector<View> bad(5, good);
    bad[0].eye.x = nan;                      // not a number
    bad[1].eye = bad[1].target;              // no line of sight
    bad[2].up = bad[2].eye - bad[2].target;  // up along the line of sight
    bad[3].up = Vec3(0.0f);                  // no up at all
    bad[4].fovYDegrees = 183.0f;             // wider than a half turn
    for (const View& view : bad) EXPECT_THROW(checkView(view), std::invalid_argument);
}

TEST(Framing, AParallelViewMapsItsScaleToTheFrameWhateverTheDepth) {
    View view;
    view.eye = Vec3(0, -10, 0);
    view.target = Vec3(0, 0, 0);
    view.up = Vec3(0, 0, 1);
    view.parallelScale = 2.5f;
    const float aspect = 1.5f;
    // Half the frame's height is 2.5 units, half its width 2.5 * 1.5, at every depth.
    for (const float depth : {-3.0f, 0.0f, 7.0f}) {
        SCOPED_TRACE(depth);
        // The point sits 2.5 units up, exactly the parallel scale, so it lands on the frame's top
        // edge.
        const Vec3 top = project(view, aspect, Vec3(0, depth, 2.5f));
        EXPECT_NEAR(top.x, 0.0f, 1e-5f);
        EXPECT_NEAR(top.y, 1.0f, 1e-5f);
        // -3.75 is the half width 2.5 * 1.5, so x lands on -1, and -1.25 / 2.5 puts y at -0.5.
        const Vec3 corner = project(view, aspect, Vec3(-3.75f, depth, -1.25f));
        EXPECT_NEAR(corner.x, -1.0f, 1e-5f);
        EXPECT_NEAR(corner.y, -0.5f, 1e-5f);
    }
    // A perspective of the same eye shrinks what lies farther away.
    View perspective = view;
    perspective.parallelScale = 0.0f;
    // The eye is at y = -10, so the two points lie 7 and 17 units away. At equal height the nearer
    // one lands higher in the frame.
    EXPECT_GT(project(perspective, aspect, Vec3(0, -3, 1)).y, project(perspective, aspect, Vec3(0, 7, 1)).y);
}

TEST(Framing, ZoomNarrowsTheLensAboutTheCentre) {
    View view;
    view.eye = Vec3(0, 0, 10);
    const Vec3 atTarget(0.4f, -0.3f, 0.0f);
    // Scale 0 gives the perspective lens and 3 the orthographic one, so both ways of zooming run
    // through the same checks.
    for (const float scale : {0.0f, 3.0f}) {
        view.parallelScale = scale;
        SCOPED_TRACE(view.orthographic() ? "orthographic" : "perspective");
        const Vec3 before = project(view, 1.25f, atTarget);
        const View twice = zoomed(view, 2.0f);
        // The tolerance is zero because zooming changes the lens and leaves the eye where it was.
        expectVec(twice.eye, view.eye, 0.0f);
        const Vec3 after = project(twice, 1.25f, atTarget);
        // A factor of 2 doubles a point's distance from the frame's centre. In perspective this
        // holds for the tangent of the half angle, so halving the angle itself would miss this
        // tolerance.
        EXPECT_NEAR(after.x, 2.0f * before.x, 1e-5f);
        EXPECT_NEAR(after.y, 2.0f * before.y, 1e-5f);
        // Zooming by 2 and then by 0.5 must return the first lens, so repeated zooms multiply.
        const View back = zoomed(twice, 0.5f);
        EXPECT_NEAR(back.fovYDegrees, view.fovYDegrees, 1e-4f);
        EXPECT_NEAR(back.parallelScale, view.parallelScale, 1e-6f);
    }
    for (const float bad : {0.0f, -1.0f, std::numeric_limits<float>::infinity(), std::nanf("")}) {
        EXPECT_THROW(zoomed(view, bad), std::invalid_argument) << bad;
    }
}

TEST(Framing, AViewFromTheUserIsCheckedWhole) {
    const Vec3 eye(1, 2, 3);
    const Vec3 target(0, 0, 0);
    const Vec3 up(0, 0, 1);
    // Without a parallel scale the view is a perspective one, with the field of view taken over
    // unchanged.
    const View plain = checkedView(eye, target, up, 40.0f, std::nullopt);
    EXPECT_FALSE(plain.orthographic());
    EXPECT_EQ(plain.fovYDegrees, 40.0f);
    EXPECT_EQ(checkedView(eye, target, up, 30.0f, 1.5f).parallelScale, 1.5f);
    const float inf = std::numeric_limits<float>::infinity();
    struct Bad {
        Vec3 eye, target, up;
        float fov;
        std::optional<float> scale;
        const char* why;
    };
    // Each row differs from an accepted view in one respect and names a part of the message it
    // should cause. The field of view excludes both 0 and 180, and a parallel scale of 0 is
    // refused when given, although an absent one is fine.
    const Bad cases[] = {
        {eye, eye, up, 30.0f, std::nullopt, "position and focal point must differ"},
        {eye, target, Vec3(0), 30.0f, std::nullopt, "up direction must not be zero"},
        {Vec3(0, 0, 5), target, up, 30.0f, std::nullopt, "along its line of sight"},
        {Vec3(inf, 0, 0), target, up, 30.0f, std::nullopt, "finite"},
        {eye, Vec3(0, std::nanf(""), 0), up, 30.0f, std::nullopt, "finite"},
        {eye, target, up, 0.0f, std::nullopt, "between 0 and 180"},
        {eye, target, up, 180.0f, std::nullopt, "between 0 and 180"},
        {eye, target, up, 30.0f, 0.0f, "positive number"},
        {eye, target, up, 30.0f, -2.0f, "positive number"},
        {eye, target, up, 30.0f, inf, "positive number"},
    };
    for (const Bad& bad : cases) {
        try {
            checkedView(bad.eye, bad.target, bad.up, bad.fov, bad.scale);
            // Records the failure without throwing, so the remaining rows still run.
            ADD_FAILURE() << "accepted a view that should fail with: " << bad.why;
        } catch (const std::invalid_argument& error) {
            // The rows all throw the same type, so only the message shows that the intended check
            // refused the view.
            EXPECT_NE(std::string(error.what()).find(bad.why), std::string::npos) << error.what();
        }
    }
}

TEST(Framing, TheDepthRangeHoldsTheSphereForEitherLens) {
    const Vec3 centre(1, 1, 1);
    const float radius = 2.0f;
    float near = 0.0f;
    float far = 0.0f;
    View view;
    view.target = centre;
    view.eye = centre + Vec3(0, 0, 10);
    depthRange(view, centre, radius, near, far);
    // With the eye 10 away and a radius of 2, near is 0.5 * 8 = 4, half the gap to the sphere, and
    // far is 10 + 4 = 14, a radius beyond its back.
    EXPECT_FLOAT_EQ(near, 0.5f * (10.0f - radius));
    EXPECT_FLOAT_EQ(far, 10.0f + 2.0f * radius);
    // A parallel view whose eye stands inside the mesh still takes all of it.
    view.parallelScale = 3.0f;
    view.eye = centre + Vec3(0, 0, 0.5f);
    depthRange(view, centre, radius, near, far);
    // The sphere reaches from 1.5 behind the eye to 2.5 in front. Near must therefore be negative,
    // which a parallel projection allows and a perspective one does not.
    EXPECT_LT(near, 0.5f - radius);
    EXPECT_GT(far, 0.5f + radius);
}

TEST(Framing, AParallelOrbitKeepsItsSphereInTheFrame) {
    const Vec3 centre(0, 0, 0);
    for (const float aspect : {16.0f / 9.0f, 0.5f}) {
        const View view =
            orbitView(centre, 2.0f, Vec3(0, 0, 1), 3.0, aspect, kFrameMargin, Projection::Orthographic);
        ASSERT_TRUE(view.orthographic());
        // The sphere's silhouette, seen along the parallel rays, is its radius across.
        const float across = 2.0f / (view.parallelScale * std::min(aspect, 1.0f));
        EXPECT_NEAR(across, 1.0f - 2.0f * kFrameMargin, 1e-5f) << aspect;
        // The lens does not move the orbit: the eye matches that of the default projection at the
        // same time.
        expectVec(view.eye, orbitView(centre, 2.0f, Vec3(0, 0, 1), 3.0, aspect).eye, 1e-4f);
    }
}

TEST(Framing, AnOrbitFromAPlacedCameraStartsThereAndKeepsItsDistanceAndLens) {
    View start;
    start.target = Vec3(3, -1, 2);
    start.up = Vec3(0, 0, 2);  // need not be of unit length
    // The start stands 6 units from the target at azimuth 30 and elevation 20, the numbers the
    // checks below count from.
    start.eye = start.target + 6.0f * azimuthElevation(30.0f, 20.0f);
    start.parallelScale = 1.75f;
    const View first = orbitFrom(start, 0.0);
    // At time zero the eye must match exactly, so that a recording does not jump on its first
    // frame.
    expectVec(first.eye, start.eye, 0.0f);
    EXPECT_EQ(first.parallelScale, start.parallelScale);
    for (const double t : {0.5, 2.0, 10.0, 17.7}) {
        SCOPED_TRACE(t);
        const View view = orbitFrom(start, t);
        expectVec(view.target, start.target, 0.0f);
        EXPECT_EQ(view.parallelScale, start.parallelScale);
        EXPECT_EQ(view.fovYDegrees, start.fovYDegrees);
        const Vec3 offset = view.eye - view.target;
        EXPECT_NEAR(glm::length(offset), 6.0f, 1e-4f);
        const float elevation = std::asin(offset.z / glm::length(offset)) * 57.29578f;
        // The climb starts from the placed camera's own elevation and stops at the limit. At t =
        // 10 the sum is 70 degrees; at t = 17.7 it would be 108.5, past the pole, so the cap
        // applies.
        EXPECT_NEAR(elevation, std::min(20.0 + 5.0 * t, double(facts::kOrbitElevationLimit)), 2e-3);
        // Turned 80 degrees a second about the up direction, as the viewer's orbit turns.
        const float azimuth = std::atan2(offset.y, offset.x) * 57.29578f;
        // Adding ten full turns keeps the value positive, since fmod keeps the sign of its first
        // argument. At t = 17.7 this is 30 - 1416 + 3600 = 2214, which leaves 54.
        const double expected = std::fmod(30.0 - 80.0 * t + 3600.0, 360.0);
        // Wraps the difference into -180 to 180 so that equal directions compare equal. At t = 0.5
        // atan2 gives -10 and expected is 350: -10 - 350 + 540 = 180, less 180 is 0.
        EXPECT_NEAR(std::fmod(azimuth - expected + 540.0, 360.0) - 180.0, 0.0, 1e-2);
    }
}

TEST(Framing, ManyPointsGiveTheViewTheirOutermostPointsGive) {
    // A box's corners, half of them first and half last, around 200,000 points well inside it:
    // a view fitted to them all is the view of the corners alone, bit for bit, however the
    // passes over the points are shared out.
    const std::vector<Vec3> corners = boxCorners(Vec3(-4, -1, -2), Vec3(4, 1, 2));
    // With corners at both ends of the list, a pass that dropped its first or last share of the
    // points would change the fitted view.
    std::vector<Vec3> points(corners.begin(), corners.begin() + 4);
    std::uint32_t state = 12345;
    // A small generator with a fixed seed gives the same points on each run. Unsigned arithmetic
    // wraps by definition, so the overflow is intended.
    const auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        // The top 24 bits fit a float exactly and give a value from 0 up to 1, stretched to about
        // -0.9 to 0.9. Scaled by the half sizes 4, 1 and 2 below, the points stay within nine
        // tenths of the box.
        return static_cast<float>(state >> 8) / static_cast<float>(1u << 24) * 1.8f - 0.9f;
    };
    for (int i = 0; i < 200000; ++i) points.emplace_back(4.0f * next(), next(), 2.0f * next());
    points.insert(points.end(), corners.begin() + 4, corners.end());
    for (const Projection projection : {Projection::Perspective, Projection::Orthographic}) {
        for (const char* name : {"+x", "iso", "-z"}) {
            SCOPED_TRACE(name);
            Vec3 direction;
            Vec3 up;
            namedDirection(name, direction, up);
            const View all = fitView(points, direction, up, 4.0f / 3.0f, kFrameMargin, projection);
            const View outermost = fitView(corners, direction, up, 4.0f / 3.0f, kFrameMargin, projection);
            for (int k = 0; k < 3; ++k) {
                // Compared without tolerance: the interior points may not disturb even the last
                // bit through rounding or the order of the passes.
                EXPECT_EQ(all.eye[k], outermost.eye[k]);
                EXPECT_EQ(all.target[k], outermost.target[k]);
                EXPECT_EQ(all.up[k], outermost.up[k]);
            }
            EXPECT_EQ(all.parallelScale, outermost.parallelScale);
        }
    }
    // The centre is moved off the box's middle, so the corners are not all equally far away and
    // the maximum has to be found.
    EXPECT_EQ(enclosingRadius(points, Vec3(0.5f, 0.0f, 0.0f)),
              enclosingRadius(corners, Vec3(0.5f, 0.0f, 0.0f)));
}
