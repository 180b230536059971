/*
 * Tests the pixel rectangle that bounds a box seen through a camera. Each view is a projection and
 * view matrix combined for one fixed frame size. The rectangle is compared either with the box's
 * corners projected here by hand or with the whole frame, the answer when no bound can be had.
 */
#include <gtest/gtest.h>

#include <optional>

#include "camera/camera.h"
#include "camera/screen_region.h"

using namespace korvel;

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
const BoundingBox kUnitBox{Vec3(-1.0f), Vec3(1.0f)};

Mat4 lookingAtTheOrigin(const Vec3& eye, const Vec3& target = Vec3(0.0f)) {
    Camera camera(float(kWidth) / kHeight);
    camera.setLookAt(eye, target, Vec3(0.0f, 1.0f, 0.0f));
    return camera.getProjection() * camera.getView();
}

bool whole(const PixelRegion& r) { return r.x == 0 && r.y == 0 && r.width == kWidth && r.height == kHeight; }

}  // namespace

TEST(ScreenRegion, HoldsEveryCornerOfABoxInFront) {
    const Vec3 eyes[] = {{0, 0, 5}, {2.4f, 1.6f, 2.8f}, {-3, -4, 1}, {0.3f, 9, 0.2f}};
    for (const Vec3& eye : eyes) {
        const Mat4 viewProjection = lookingAtTheOrigin(eye);
        const PixelRegion r = screenRegion(kUnitBox, viewProjection, kWidth, kHeight);
        EXPECT_FALSE(whole(r)) << eye.x << " " << eye.y << " " << eye.z;
        EXPECT_GE(r.x, 0);
        EXPECT_GE(r.y, 0);
        EXPECT_LE(r.x + r.width, kWidth);
        EXPECT_LE(r.y + r.height, kHeight);
        // The three bits of the counter choose the signs: corner 5 is binary 101, which gives (1,
        // -1, 1).
        for (int corner = 0; corner < 8; ++corner) {
            const glm::vec4 clip =
                viewProjection * glm::vec4(corner & 1 ? 1 : -1, corner & 2 ? 1 : -1, corner & 4 ? 1 : -1, 1);
            // Dividing by w gives -1 to 1 across the frame, then scaled to pixels: 0 lands at 320
            // of 640. Height is not flipped, so y grows upwards.
            const float x = (clip.x / clip.w + 1) * 0.5f * kWidth;
            const float y = (clip.y / clip.w + 1) * 0.5f * kHeight;
            // Half a pixel of room is required on each side, so a rectangle that only touches the
            // corner fails.
            EXPECT_GE(x, r.x + 0.5f);
            EXPECT_LE(x, r.x + r.width - 0.5f);
            EXPECT_GE(y, r.y + 0.5f);
            EXPECT_LE(y, r.y + r.height - 0.5f);
        }
    }
}

TEST(ScreenRegion, WholeFrameWithoutABoundAndClippedOffScreen) {
    // The eye inside the box, the box behind the eye, no box at all: the whole frame.
    EXPECT_TRUE(whole(screenRegion(kUnitBox, lookingAtTheOrigin(Vec3(0.5f, 0, 0.2f)), kWidth, kHeight)));
    EXPECT_TRUE(
        whole(screenRegion(kUnitBox, lookingAtTheOrigin(Vec3(0, 0, 5), Vec3(0, 0, 10)), kWidth, kHeight)));
    EXPECT_TRUE(whole(screenRegion(std::nullopt, lookingAtTheOrigin(Vec3(0, 0, 5)), kWidth, kHeight)));
    // Half out of view to the right: cut at the frame's edge.
    const PixelRegion half =
        screenRegion(kUnitBox, lookingAtTheOrigin(Vec3(0, 0, 5), Vec3(-2.5f, 0, 0)), kWidth, kHeight);
    EXPECT_GT(half.width, 0);
    EXPECT_EQ(half.x + half.width, kWidth);
    // Wholly out of view: nothing to draw.
    const PixelRegion none =
        screenRegion(kUnitBox, lookingAtTheOrigin(Vec3(0, 0, 5), Vec3(-12, 0, 0)), kWidth, kHeight);
    // The product is zero if either side is, so it does not matter which one collapses.
    EXPECT_EQ(none.width * none.height, 0);
}
