#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "block_mesh.h"
#include "platform/hidden_context.h"
#include "render/scene_renderer.h"

using namespace korvel;
using namespace korvel::testing;

namespace {

constexpr int kWidth = 64;
constexpr int kHeight = 48;

struct Pixels {
    std::vector<std::uint8_t> rgba;
    // x from the left, y from the top, as readPixels gives rows.
    std::vector<int> at(int x, int y) const {
        const std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * kWidth + x) * 4];
        return {p[0], p[1], p[2], p[3]};
    }
};

Pixels draw(SceneRenderer& renderer) {
    renderer.render();
    Pixels pixels{std::vector<std::uint8_t>(static_cast<std::size_t>(kWidth) * kHeight * 4)};
    renderer.readPixels(pixels.rgba.data());
    return pixels;
}

// A column of colours that differ on every row, the top row pure red, wholly opaque.
OverlayImage column(int width, int left) {
    OverlayImage image{{}, width, kHeight, left, 0};
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::vector<std::uint8_t> rgba =
                y == 0 ? std::vector<std::uint8_t>{255, 0, 0, 255}
                       : std::vector<std::uint8_t>{static_cast<std::uint8_t>(4 * y),
                                                   static_cast<std::uint8_t>(x * 20), 200, 255};
            image.rgba.insert(image.rgba.end(), rgba.begin(), rgba.end());
        }
    }
    return image;
}

}  // namespace

// Overlays lie over the resolved frame, pixel for pixel where they were put (rows counted from
// the top), blended by their alpha; where one was, the next frame without it shows the
// background again, though the scene's own region (a cube in the middle) never reaches there.
TEST(OverlayGLTest, ImagesLandWherePutAndLeaveNothingBehind) {
    HiddenContext hidden;
    SceneRenderer renderer(hidden.context(), kWidth, kHeight);
    const BlockMesh block = makeBlock(1);
    const std::size_t index = renderer.addLayer();
    renderer.layer(index).setMesh({block.positions.data(), block.positions.size()},
                                  {block.cells.data(), block.cells.size()}, ValueSource::None, {});
    View view;
    view.target = Vec3(0.5f);
    view.eye = view.target + Vec3(0.0f, 0.0f, 5.0f);
    renderer.setView(view);
    const Pixels bare = draw(renderer);
    const std::vector<int> background = bare.at(kWidth - 1, 0);
    ASSERT_EQ(bare.at(kWidth - 8, kHeight / 2), background);
    ASSERT_NE(bare.at(kWidth / 2, kHeight / 2), background) << "the cube should be in the middle";

    const OverlayImage bar = column(8, kWidth - 8);
    renderer.setOverlay(0, bar);
    // Half-transparent white, 10 by 4, in the bottom left corner.
    std::vector<std::uint8_t> half(10 * 4 * 4, 255);
    for (std::size_t i = 3; i < half.size(); i += 4) half[i] = 128;
    renderer.setOverlay(1, OverlayImage{half, 10, 4, 0, kHeight - 4});
    const Pixels over = draw(renderer);
    for (int y : {0, 1, kHeight / 2, kHeight - 1}) {
        for (int x : {0, 7}) {
            const std::uint8_t* p = &bar.rgba[(static_cast<std::size_t>(y) * 8 + x) * 4];
            EXPECT_EQ(over.at(kWidth - 8 + x, y), (std::vector<int>{p[0], p[1], p[2], p[3]}))
                << x << ", " << y;
        }
    }
    EXPECT_EQ(over.at(kWidth - 8, 0), (std::vector<int>{255, 0, 0, 255}));
    EXPECT_EQ(over.at(kWidth - 9, 0), background);
    const int blended = background[0] + (255 - background[0]) * 128 / 255;
    for (const auto& [x, y] : {std::pair{0, kHeight - 1}, std::pair{9, kHeight - 4}}) {
        EXPECT_NEAR(over.at(x, y)[0], blended, 1) << x << ", " << y;
    }
    EXPECT_EQ(over.at(10, kHeight - 1), background);
    EXPECT_EQ(over.at(0, kHeight - 5), background);
    EXPECT_EQ(over.at(kWidth / 2, kHeight / 2), bare.at(kWidth / 2, kHeight / 2));

    // Emptied, the bar's pixels are wiped; replaced, the status corner shows only the new one.
    renderer.setOverlay(0, OverlayImage{});
    renderer.setOverlay(1, OverlayImage{std::vector<std::uint8_t>(4 * 2 * 4, 255), 4, 2, 0, kHeight - 2});
    const Pixels after = draw(renderer);
    EXPECT_EQ(after.at(kWidth - 8, 0), background);
    EXPECT_EQ(after.at(kWidth - 1, kHeight / 2), background);
    EXPECT_EQ(after.at(9, kHeight - 4), background);
    EXPECT_EQ(after.at(3, kHeight - 1), (std::vector<int>{255, 255, 255, 255}));
}

// A refused image changes nothing; one reaching past the frame is cut at its edge.
TEST(OverlayGLTest, RefusedImagesChangeNothingAndOversizedOnesAreCut) {
    HiddenContext hidden;
    SceneRenderer renderer(hidden.context(), kWidth, kHeight);
    renderer.setOverlay(0, column(8, kWidth - 4));  // half of it beyond the right edge
    EXPECT_THROW(renderer.setOverlay(0, OverlayImage{std::vector<std::uint8_t>(7), 2, 1, 0, 0}),
                 std::invalid_argument);
    EXPECT_THROW(renderer.setOverlay(0, OverlayImage{std::vector<std::uint8_t>(4 << 20), 1 << 20, 1, 0, 0}),
                 std::invalid_argument);
    const Pixels pixels = draw(renderer);
    EXPECT_EQ(pixels.at(kWidth - 4, 0), (std::vector<int>{255, 0, 0, 255}));
    EXPECT_EQ(pixels.at(kWidth - 1, 5), (std::vector<int>{20, 60, 200, 255}));
}
