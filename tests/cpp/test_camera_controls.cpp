/*
 * Drives the camera with hand-made input states in place of a window, covering free movement, the
 * viewpoint keys and the orbit. Time comes from the input itself: processInput turns successive
 * time stamps into a frame time, which scales movement and which updateOrbit then uses to advance
 * the orbit. Tests that measure movement or turning therefore spend two warm-up steps first, since
 * those steps yield a frame time of zero. Viewpoint keys go through a call of their own and need
 * no warm-up.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "camera/camera.h"
#include "math_test_support.h"

using korvel::BoundingBox;
using korvel::Camera;
using korvel::ControlInput;
using korvel::Vec3;

using korvel::testing::expectVec;
using korvel::testing::placedLikeTheWindow;

namespace {

// The cursor defaults to (0, 0), the place warmUp leaves it, so steps that give a time alone do
// not turn the camera.
ControlInput at(float time, double x = 0.0, double y = 0.0) {
    ControlInput input;
    input.time = time;
    input.cursorX = x;
    input.cursorY = y;
    return input;
}

// Runs the two warm-up steps at time `start` so the next step measures from there.
void warmUp(Camera& camera, float start) {
    camera.processInput(at(start));
    camera.processInput(at(start));
}

const BoundingBox kCube{Vec3(-1), Vec3(1)};
// Distance from the centre of kCube to the eye: side 2 / (2 * 0.5578517) + 2 = 3.7925911.
constexpr float kViewpointDistance = 3.7925911f;

}  // namespace

TEST(CameraControls, FirstTwoStepsNeitherMoveNorTurn) {
    Camera camera = placedLikeTheWindow();
    ControlInput input = at(3.0f, 250.0, -40.0);
    input.forward = true;
    camera.processInput(input);
    EXPECT_EQ(camera.deltaTime(), 0.0f);
    input.time = 3.5f;
    camera.processInput(input);
    EXPECT_EQ(camera.deltaTime(), 0.0f);
    expectVec(camera.getPosition(), Vec3(0, 0, 5));
    expectVec(camera.front(), Vec3(0, 0, -1));

    // The frame time runs from the second step, 4.0 - 3.5 = 0.5 s, and at 10 units per second the
    // camera goes from z = 5 to 0. The cursor has not moved since the first step, so the view
    // still points down -z.
    input.time = 4.0f;  // the third step moves
    camera.processInput(input);
    EXPECT_FLOAT_EQ(camera.deltaTime(), 0.5f);
    expectVec(camera.getPosition(), Vec3(0, 0, 0));
}

TEST(CameraControls, MovementKeysAreScaledByTimeAndNotNormalised) {
    struct Case {
        bool w, s, d, a;
        Vec3 expected;
    };
    // One second passes after the warm-up, so a held key moves the camera 10 units along its own
    // direction. Opposite keys cancel, and two perpendicular keys add up at full length instead of
    // sharing the 10 units.
    const float diagonal = 10.0f;
    const Case cases[] = {
        {true, false, false, false, Vec3(0, 0, 5 - 10)},
        {false, true, false, false, Vec3(0, 0, 5 + 10)},
        {false, false, true, false, Vec3(10, 0, 5)},
        {false, false, false, true, Vec3(-10, 0, 5)},
        {true, true, false, false, Vec3(0, 0, 5)},
        {true, false, true, false, Vec3(diagonal, 0, 5 - diagonal)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "W " << c.w << " S " << c.s << " D " << c.d << " A " << c.a);
        Camera camera = placedLikeTheWindow();
        warmUp(camera, 1.0f);
        ControlInput input = at(2.0f);
        input.forward = c.w;
        input.backward = c.s;
        input.right = c.d;
        input.left = c.a;
        camera.processInput(input);
        expectVec(camera.getPosition(), c.expected, 1e-4f);
    }
    // W and D together cover sqrt(2) * 10 units.
    Camera camera = placedLikeTheWindow();
    warmUp(camera, 1.0f);
    ControlInput input = at(2.0f);
    input.forward = input.right = true;
    camera.processInput(input);
    EXPECT_NEAR(glm::length(camera.getPosition() - Vec3(0, 0, 5)), 14.142136f, 1e-4f);
}

TEST(CameraControls, CursorTurnsFivePercentDegreePerUnitAndPitchIsClamped) {
    Camera camera = placedLikeTheWindow();
    warmUp(camera, 1.0f);
    const float yaw = camera.yaw();
    // The time stamp stays at 1.0, so the frame time is zero: turning depends on cursor travel
    // alone, 100 * 0.05 = 5 degrees.
    camera.processInput(at(1.0f, 100.0, 0.0));
    EXPECT_NEAR(camera.yaw() - yaw, 5.0f, 1e-4f);
    EXPECT_GT(camera.front().x, 0.0f);  // to the right

    camera.processInput(at(1.0f, 100.0, -100.0));  // cursor up raises the view
    EXPECT_NEAR(camera.pitch(), 5.0f, 1e-4f);
    EXPECT_GT(camera.front().y, 0.0f);

    // Travel counts from the previous cursor position: 99900 units up would be 4995 degrees, so
    // the pitch stops at 89. The next step travels 200000 units down and reaches the opposite
    // limit.
    camera.processInput(at(1.0f, 100.0, -100000.0));
    EXPECT_EQ(camera.pitch(), 89.0f);
    camera.processInput(at(1.0f, 100.0, 100000.0));
    EXPECT_EQ(camera.pitch(), -89.0f);
}

TEST(CameraControls, ViewpointKeysFrameTheBox) {
    struct Case {
        int key;
        bool keypad;
        Vec3 eye;
        Vec3 up;
    };
    // Keys 0 to 5 look from +z, -z, +y, -y, +x and -x. The two views along y take z as up, because
    // an up vector parallel to the view direction gives no basis.
    const float d = kViewpointDistance;
    const Case cases[] = {
        {0, false, Vec3(0, 0, d), Vec3(0, 1, 0)},  {0, true, Vec3(0, 0, d), Vec3(0, 1, 0)},
        {1, false, Vec3(0, 0, -d), Vec3(0, 1, 0)}, {2, false, Vec3(0, d, 0), Vec3(0, 0, 1)},
        {3, true, Vec3(0, -d, 0), Vec3(0, 0, 1)},  {4, false, Vec3(d, 0, 0), Vec3(0, 1, 0)},
        {5, true, Vec3(-d, 0, 0), Vec3(0, 1, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << (c.keypad ? "keypad " : "digit ") << c.key);
        Camera camera = placedLikeTheWindow();
        ControlInput input;
        (c.keypad ? input.keypad : input.digit)[c.key] = true;
        camera.processViewpointKeys(input, kCube);
        expectVec(camera.getPosition(), c.eye);
        expectVec(camera.up(), c.up);
        expectVec(camera.front(), -glm::normalize(c.eye));
    }
}

TEST(CameraControls, ViewpointKeysUseTheBoxCentreAndTheLastKeyWins) {
    Camera camera = placedLikeTheWindow();
    ControlInput input;
    // Both keys are down in the same step; the eye ends on the -x side, so key 5 overrides key 0.
    input.digit[0] = true;
    input.digit[5] = true;
    camera.processViewpointKeys(input, kCube);
    expectVec(camera.getPosition(), Vec3(-kViewpointDistance, 0, 0));

    ControlInput zero;
    zero.digit[0] = true;
    const BoundingBox box{Vec3(1, 2, 3), Vec3(3, 6, 4)};  // centre (2, 4, 3.5), Dy the largest
    camera.processViewpointKeys(zero, box);
    // The largest side sets the distance, measured from the centre and not from the near face: 4 /
    // (2 * 0.5578517) + 2 = 5.58518, so the eye's z is 9.08518.
    const float dy = 4.0f / (2.0f * korvel::fieldOfViewTangent()) + 2.0f;
    expectVec(camera.getPosition(), Vec3(2, 4, 3.5f + dy));
}

TEST(CameraControls, StartOrbitPlacesTheEyeOnTheNextStep) {
    Camera camera = placedLikeTheWindow();
    // The axis need not have unit length. The expected eye lies 4 units along (0, 0, 1) x (1, 1,
    // 1) = (-1, 1, 0), normalised: 4 / sqrt(2) = 2.828427.
    camera.startOrbit(Vec3(0, 0, 2), 4.0f);
    expectVec(camera.getPosition(), Vec3(0, 0, 5));  // not moved yet
    EXPECT_FALSE(camera.updateOrbit(ControlInput{}));
    expectVec(camera.getPosition(), Vec3(-2.828427f, 2.828427f, 0));
    expectVec(camera.up(), Vec3(0, 0, 1));
    expectVec(camera.front(), glm::normalize(Vec3(2.828427f, -2.828427f, 0)));
}

TEST(CameraControls, OrbitKeyTogglesOnThePressEdgeLikeStartOrbit) {
    Camera camera = placedLikeTheWindow();
    ControlInput r;
    r.orbitToggle = true;
    // No startOrbit call comes first: the key starts an orbit with the camera's own axis and
    // distance, and places the eye in the same step.
    camera.updateOrbit(r);
    EXPECT_TRUE(camera.orbiting());
    expectVec(camera.getPosition(), Vec3(-2.828427f, 2.828427f, 0));
    camera.updateOrbit(r);  // held: no second toggle
    EXPECT_TRUE(camera.orbiting());
    // A step with the key released is needed before the next press counts as a new edge.
    camera.updateOrbit(ControlInput{});
    EXPECT_FALSE(camera.updateOrbit(r));  // pressed again: stops, no close request
    EXPECT_FALSE(camera.orbiting());
}

TEST(CameraControls, OrbitAdvancesWithFrameTimeAndEndsPast89Degrees) {
    Camera camera = placedLikeTheWindow();
    warmUp(camera, 0.0f);
    camera.startOrbit(Vec3(0, 0, 1), 4.0f);
    float t = 0.0f;
    int steps = 0;
    bool ended = false;
    // The step limit keeps a failure to end from looping forever.
    while (!ended && steps < 10000) {
        t += 0.1f;
        // processInput must come before updateOrbit, which advances by the frame time set here.
        camera.processInput(at(t));
        ended = camera.updateOrbit(ControlInput{});
        ++steps;
        if (steps == 1) {
            // After 0.1 s this means 80 degrees of azimuth and 5 degrees of elevation per second;
            // 89 / 5 = 17.8 s to the end, with one step of slack in the check below.
            EXPECT_NEAR(camera.orbitAzimuth(), 8.0f, 1e-3f);
            EXPECT_NEAR(camera.orbitElevation(), 0.5f, 1e-4f);
        }
    }
    EXPECT_TRUE(ended);
    EXPECT_FALSE(camera.orbiting());
    // The elevation that ended the orbit is kept, though the eye was not placed with it.
    EXPECT_GT(camera.orbitElevation(), 89.0f);
    EXPECT_NEAR(t, 17.8f, 0.11f);
    // The last placement still used an elevation of at most 89 degrees.
    EXPECT_LE(glm::dot(glm::normalize(camera.getPosition()), Vec3(0, 0, 1)),
              std::sin(89.0f * Camera::kDegToRad) + 1e-5f);
}

TEST(CameraControls, OrbitIgnoresCursorAndMovementButKeepsTheTimer) {
    Camera camera = placedLikeTheWindow();
    warmUp(camera, 0.0f);
    camera.startOrbit(Vec3(0, 0, 1), 4.0f);
    ControlInput input = at(1.0f, 500.0, 500.0);
    input.forward = true;
    const float yaw = camera.yaw();
    camera.processInput(input);
    EXPECT_FLOAT_EQ(camera.deltaTime(), 1.0f);
    EXPECT_EQ(camera.yaw(), yaw);
    // The eye has not moved to the orbit either, since updateOrbit was not called.
    expectVec(camera.getPosition(), Vec3(0, 0, 5));
}

// An axis parallel to (1, 1, 1), in either sense, has a zero cross product with it, and
// normalising that would give NaN; another perpendicular has to be used.
TEST(CameraControls, AxisAlongOneOneOneGetsAnotherPerpendicular) {
    for (const Vec3 axis : {Vec3(1, 1, 1), Vec3(-2, -2, -2)}) {
        Camera camera = placedLikeTheWindow();
        camera.startOrbit(axis, 3.0f);
        const Vec3 x = camera.orbitBasisX();
        const Vec3 z = camera.orbitBasisZ();
        EXPECT_TRUE(std::isfinite(x.x) && std::isfinite(x.y) && std::isfinite(x.z));
        EXPECT_NEAR(glm::length(x), 1.0f, 1e-5f);
        EXPECT_NEAR(glm::length(z), 1.0f, 1e-5f);
        EXPECT_NEAR(glm::dot(x, camera.orbitAxis()), 0.0f, 1e-5f);
        EXPECT_NEAR(glm::dot(z, camera.orbitAxis()), 0.0f, 1e-5f);
        camera.updateOrbit(ControlInput{});
        EXPECT_NEAR(glm::length(camera.getPosition()), 3.0f, 1e-4f);
    }
}
