/*
 * Checks when the next recorded frame is due and how its file is named. At 30 frames per second
 * the interval is about 0.0333 s, so 0.03 s is too early and 0.034 s is due.
 */
#include <gtest/gtest.h>

#include "viewer/frame_capture.h"

using namespace korvel;

TEST(FrameCapture, PacingAtThirtyPerSecond) {
    EXPECT_FALSE(captureDue(10.0f, 10.0f, 30));
    EXPECT_FALSE(captureDue(10.03f, 10.0f, 30));
    EXPECT_TRUE(captureDue(10.034f, 10.0f, 30));
    EXPECT_TRUE(captureDue(1.0f, 0.0f, 1));  // exactly the interval captures
    EXPECT_FALSE(captureDue(0.999f, 0.0f, 1));
}

TEST(FrameCapture, FileNamesAlwaysInsertASlash) {
    EXPECT_EQ(frameFileName(".", 0), "./output-frame-0.png");
    EXPECT_EQ(frameFileName("out/", 12), "out//output-frame-12.png");
    EXPECT_EQ(frameFileName("/tmp/a b", 345), "/tmp/a b/output-frame-345.png");
}
