/*
 * Checks how a typed axis cut such as x<0.3 is read, and the plane made from it in a box.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "base/rules.h"

namespace korvel {
namespace {

TEST(AxisCut, ShortFormsAreReadAndOthersRefused) {
    struct Case {
        const char* text;
        int axis;
        bool below;
        float fraction;
    };
    // Letter case and blanks do not matter, and a fraction may lie outside 0 to 1: -0.1 and 2 are
    // read as they stand.
    for (const Case& c : {Case{"x<0.3", 0, true, 0.3f}, Case{" Z > .5 ", 2, false, 0.5f},
                          Case{"y<-1e-1", 1, true, -0.1f}, Case{"x<2", 0, true, 2.0f}}) {
        SCOPED_TRACE(c.text);
        const AxisCut cut = parseAxisCut(c.text);
        EXPECT_EQ(cut.axis, c.axis);
        EXPECT_EQ(cut.keepBelow, c.below);
        EXPECT_FLOAT_EQ(cut.fraction, c.fraction);
    }
    for (const char* text : {"", "x", "w<0.3", "x=0.3", "x<", "x<nan", "x<inf", "x<1e999", "x<0x10", "x<0.3z",
                             "x<0.3;import os"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(parseAxisCut(text), std::invalid_argument);
    }
}

TEST(AxisCut, PlaneLiesAtTheFractionOfTheBoxAndFacesAwayFromTheSideKept) {
    const BoundingBox box{Vec3(0.0f, 10.0f, -4.0f), Vec3(1.0f, 20.0f, 4.0f)};
    Vec3 origin;
    Vec3 normal;
    // Along y the box runs from 10 to 20, so 0.25 gives 10 + 0.25 * 10 = 12.5; the other two
    // coordinates are the box's middle. The upper side is kept, so the normal points down.
    axisCutPlane({1, false, 0.25f}, box, origin, normal);
    EXPECT_EQ(origin, Vec3(0.5f, 12.5f, 0.0f));
    EXPECT_EQ(normal, Vec3(0.0f, -1.0f, 0.0f));
}

}  // namespace
}  // namespace korvel
