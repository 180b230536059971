#pragma once

#include <gtest/gtest.h>

#include "mesh/geometry_types.h"

namespace korvel::testing {

inline void expectVec(const Vec3& actual, const Vec3& expected, float tolerance = 1e-5f) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

}  // namespace korvel::testing
