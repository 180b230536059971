/*
 * Bounds the part of a frame that a box can cover, as a pixel rectangle given by its lower corner
 * and size. The box's eight corners go through the view-projection matrix to pixel positions,
 * whose extremes are widened and cut to the frame. Without a box, or when a corner cannot be
 * projected reliably, the answer is the whole frame.
 */
#include "camera/screen_region.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace korvel {

namespace {

// Corners closer to the eye's plane than this (in clip-space w) make the projection blow up.
constexpr float kLeastDepth = 1e-4f;
constexpr float kMarginPixels = 1.0f;

}  // namespace

PixelRegion screenRegion(const std::optional<BoundingBox>& box, const Mat4& viewProjection, int width,
                         int height) {
    const PixelRegion whole{0, 0, width, height};
    if (!box) return whole;
    float left = std::numeric_limits<float>::infinity();
    float right = -left;
    float bottom = left;
    float top = right;
    // The three bits of the index pick max or min for x, y and z: corner 5 is max x, min y, max z.
    for (int corner = 0; corner < 8; ++corner) {
        const glm::vec4 p(corner & 1 ? box->max.x : box->min.x, corner & 2 ? box->max.y : box->min.y,
                          corner & 4 ? box->max.z : box->min.z, 1.0f);
        const glm::vec4 clip = viewProjection * p;
        // Written as a negation so that a NaN w is caught too.
        if (!(clip.w > kLeastDepth) || !std::isfinite(clip.x) || !std::isfinite(clip.y)) return whole;
        const float x = (clip.x / clip.w + 1.0f) * 0.5f * static_cast<float>(width);
        const float y = (clip.y / clip.w + 1.0f) * 0.5f * static_cast<float>(height);
        left = std::min(left, x);
        right = std::max(right, x);
        bottom = std::min(bottom, y);
        top = std::max(top, y);
    }
    // Clamped in float first: a corner far off screen may not fit in an int.
    const auto pixel = [](float v, float limit) { return static_cast<int>(std::clamp(v, 0.0f, limit)); };
    // Rounded outwards: extremes of 10.3 and 20.2 become 9 and 22, a width of 13.
    const int x0 = pixel(std::floor(left - kMarginPixels), static_cast<float>(width));
    const int x1 = pixel(std::ceil(right + kMarginPixels), static_cast<float>(width));
    const int y0 = pixel(std::floor(bottom - kMarginPixels), static_cast<float>(height));
    const int y1 = pixel(std::ceil(top + kMarginPixels), static_cast<float>(height));
    return {x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
}

}  // namespace korvel
