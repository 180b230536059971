#include <cmath>

#include <gtest/gtest.h>

#include "math_test_support.h"

#include "camera/camera.h"

using korvel::Camera;
using korvel::Vec3;

using korvel::testing::expectVec;
using korvel::testing::placedLikeTheWindow;

TEST(Camera, ProjectionUsesTheTangentOf22Point5RadiansAndAFixedAspect) {
    EXPECT_FLOAT_EQ(korvel::fieldOfViewTangent(), 0.5578517f);
    const korvel::Mat4 p = Camera().getProjection();
    EXPECT_FLOAT_EQ(p[0][0], 1.3444432f);
    EXPECT_FLOAT_EQ(p[1][1], 1.7925910f);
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

TEST(Camera, UpVectorIsNormalised) {
    Camera a = placedLikeTheWindow();
    Camera b;
    b.setLookAt(Vec3(0, 0, 5), Vec3(0), Vec3(0, 2, 0));
    expectVec(b.up(), a.up());
    expectVec(b.basisX(), a.basisX());
    expectVec(b.basisZ(), a.basisZ());
    EXPECT_EQ(b.getView(), a.getView());
}

TEST(Camera, LookingDownTheYAxisWithZUp) {
    Camera camera;
    camera.setLookAt(Vec3(0, 5, 0), Vec3(0), Vec3(0, 0, 1));
    EXPECT_NEAR(camera.pitch(), 0.0f, 1e-5f);
    EXPECT_NEAR(camera.yaw(), 90.0f, 1e-4f);
    expectVec(camera.basisZ(), Vec3(0, -1, 0));
}

TEST(Camera, PitchIsTheElevationOverThePlanePerpendicularToUp) {
    Camera camera;
    camera.setLookAt(Vec3(0, -3, 3), Vec3(0), Vec3(0, 1, 0));  // looking 45 degrees upward
    EXPECT_NEAR(camera.pitch(), 45.0f, 1e-3f);
    EXPECT_NEAR(camera.yaw(), 90.0f, 1e-3f);
    camera.setLookAt(Vec3(0, -5, 0.001f), Vec3(0), Vec3(0, 1, 0));  // almost straight up: clamped
    EXPECT_EQ(camera.pitch(), 89.0f);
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
