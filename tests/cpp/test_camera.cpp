/*
 * Checks the camera's projection, view matrix, basis vectors and angles against fixed expected
 * values, with no window or user input involved. The tests build their own cameras, place them
 * through the constructor, setLookAt or setAngles, and read the state back, so nothing carries
 * over between tests. Comparisons allow for rounding where values are computed by different
 * routes, and ask for exact equality where two cameras must end up with the same matrix.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "camera/camera.h"
#include "math_test_support.h"

using korvel::Camera;
using korvel::Vec3;

using korvel::testing::expectVec;
using korvel::testing::placedLikeTheWindow;

// The angle is in radians: 22.5 - 7 * pi = 0.50885, whose tangent is 0.55785. The vertical scale
// is 1 / 0.55785 = 1.79259, and the horizontal one 1.79259 * 3 / 4 = 1.34444. Entries are indexed
// [column][row].
TEST(Camera, ProjectionUsesTheTangentOf22Point5RadiansAndFourThirdsByDefault) {
    EXPECT_FLOAT_EQ(korvel::fieldOfViewTangent(), 0.5578517f);
    const korvel::Mat4 p = Camera().getProjection();
    EXPECT_FLOAT_EQ(p[0][0], 1.3444432f);
    EXPECT_FLOAT_EQ(p[1][1], 1.7925910f);
    // The two depth entries together fix the near plane: p[3][2] / (p[2][2] - 1) = 0.020001 /
    // 2.0001 = 0.01.
    EXPECT_FLOAT_EQ(p[2][2], -1.0000999f);
    EXPECT_FLOAT_EQ(p[3][2], -0.020001f);
    EXPECT_EQ(p[2][3], -1.0f);
    EXPECT_EQ(p[3][3], 0.0f);
    EXPECT_EQ(p[0][1], 0.0f);
}

TEST(Camera, WindowPlacementLooksDownMinusZFromFive) {
    Camera camera = placedLikeTheWindow();
    expectVec(camera.getPosition(), Vec3(0, 0, 5));
    expectVec(camera.front(), Vec3(0, 0, -1));
    expectVec(camera.up(), Vec3(0, 1, 0));
    expectVec(camera.basisX(), Vec3(-1, 0, 0));
    expectVec(camera.basisY(), Vec3(0, 1, 0));
    expectVec(camera.basisZ(), Vec3(0, 0, -1));
    EXPECT_NEAR(camera.pitch(), 0.0f, 1e-5f);
    EXPECT_NEAR(camera.yaw(), 90.0f, 1e-4f);

    const korvel::Mat4 view = camera.getView();
    for (int column = 0; column < 3; ++column) {
        for (int row = 0; row < 4; ++row) EXPECT_NEAR(view[column][row], column == row ? 1.0f : 0.0f, 1e-6f);
    }
    EXPECT_NEAR(view[3][0], 0.0f, 1e-6f);
    EXPECT_NEAR(view[3][1], 0.0f, 1e-6f);
    EXPECT_NEAR(view[3][2], -5.0f, 1e-6f);
    EXPECT_EQ(view[3][3], 1.0f);
}

TEST(Camera, SetLookAtBuildsTheBasisAndTheAngles) {
    struct Case {
        const char* what;
        Vec3 eye;
        Vec3 up;
        float pitch;
        // NAN means the yaw is not compared for this case.
        float yaw;
        // The view direction with its part along up removed: from (0, -3, 3) it is (0, 1, -1) /
        // sqrt(2), which leaves (0, 0, -1) and a pitch of 45.
        Vec3 basisZ;
    };
    const Case cases[] = {
        {"an up vector of any length", Vec3(0, 0, 5), Vec3(0, 2, 0), 0.0f, 90.0f, Vec3(0, 0, -1)},
        {"down the y axis with z up", Vec3(0, 5, 0), Vec3(0, 0, 1), 0.0f, 90.0f, Vec3(0, -1, 0)},
        {"45 degrees upward", Vec3(0, -3, 3), Vec3(0, 1, 0), 45.0f, 90.0f, Vec3(0, 0, -1)},
        {"almost straight up: pitch clamped", Vec3(0, -5, 0.001f), Vec3(0, 1, 0), 89.0f, NAN, Vec3(0, 0, -1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Camera camera;
        camera.setLookAt(c.eye, Vec3(0), c.up);
        EXPECT_NEAR(camera.pitch(), c.pitch, 1e-3f);
        if (!std::isnan(c.yaw)) EXPECT_NEAR(camera.yaw(), c.yaw, 1e-3f);
        expectVec(camera.up(), glm::normalize(c.up));
        expectVec(camera.basisZ(), c.basisZ);
        // The target is the origin. Clamping touches the pitch alone: the steepest case looks up
        // at 89.99 degrees, and front must keep that direction.
        expectVec(camera.front(), -glm::normalize(c.eye));
    }
    // The up vector's length changes nothing.
    Camera longUp;
    longUp.setLookAt(Vec3(0, 0, 5), Vec3(0), Vec3(0, 2, 0));
    EXPECT_EQ(longUp.getView(), placedLikeTheWindow().getView());
}

TEST(Camera, TheProjectionTakesTheFramesAspect) {
    const korvel::Mat4 wide = Camera(16.0f / 9.0f).getProjection();
    const korvel::Mat4 standard = Camera().getProjection();
    EXPECT_FLOAT_EQ(wide[1][1], standard[1][1]);
    // Multiplying by the aspect cancels it, leaving the vertical scale on both sides.
    EXPECT_FLOAT_EQ(wide[0][0] * 16.0f / 9.0f, standard[0][0] * 4.0f / 3.0f);
    EXPECT_EQ(Camera(800.0f / 600.0f).getProjection(), standard);
    EXPECT_GT(Camera(16.0f / 9.0f).nearPlaneReach(), Camera().nearPlaneReach());
}

TEST(Camera, UpdateFrontAtYaw90ReproducesBasisZAndTurnsRightAbove90) {
    Camera camera = placedLikeTheWindow();
    camera.setAngles(90.0f, 0.0f);
    camera.updateFront();
    expectVec(camera.front(), camera.basisZ(), 1e-6f);

    camera.setAngles(100.0f, 0.0f);
    camera.updateFront();
    // basisX points to the viewer's left, so a larger yaw turns toward -basisX: the right.
    EXPECT_LT(glm::dot(camera.front(), camera.basisX()), 0.0f);
    EXPECT_GT(camera.front().x, 0.0f);
}
