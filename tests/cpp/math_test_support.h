#pragma once

#include <gtest/gtest.h>

#include "base/geometry_types.h"
#include "camera/camera.h"

namespace korvel::testing {

inline void expectVec(const Vec3& actual, const Vec3& expected, float tolerance = 1e-5f) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// A camera placed as a new window places its own: at (0, 0, 5), looking at the origin.
inline Camera placedLikeTheWindow() {
    Camera camera;
    camera.setLookAt(Vec3(0, 0, 5), Vec3(0), Vec3(0, 1, 0));
    return camera;
}

}  // namespace korvel::testing
