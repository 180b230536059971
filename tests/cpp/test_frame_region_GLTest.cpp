#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "block_mesh.h"
#include "gl_test_support.h"

using namespace korvel;
using namespace korvel::testing;

namespace {

int differingPixels(const Frame& a, const Frame& b) {
    int count = 0;
    for (std::size_t i = 0; i < a.rgba.size(); i += 4) {
        count += a.rgba[i] != b.rgba[i] || a.rgba[i + 1] != b.rgba[i + 1] || a.rgba[i + 2] != b.rgba[i + 2] ||
                 a.rgba[i + 3] != b.rgba[i + 3];
    }
    return count;
}

}  // namespace

// Frames are cleared, drawn and resolved only where the mesh's box lands on screen. A mesh with
// a point that is not finite has no such bound and is drawn over the whole frame; with that
// point unused, the picture must be the same to the last bit, as the region grows, shrinks,
// leaves the frame, and is lost when the eye enters the box.
TEST(FrameRegionGLTest, DrawingTheRegionAloneChangesNoPixel) {
    const BlockMesh block = makeBlock(5, [](int i, int j, int k) {
        const float angle = 0.3f * static_cast<float>(i);
        return Position{std::cos(angle) * (2.0f + j), std::sin(angle) * (2.0f + j), 0.7f * k};
    });
    std::vector<Position> withNaN = block.positions;
    withNaN.push_back({std::numeric_limits<float>::quiet_NaN(), 0.0f, 0.0f});

    Window regionWindow(320, 240, false);
    Window wholeWindow(320, 240, false);
    auto bounded = std::make_shared<TetMeshBuffer>(regionWindow.context());
    bounded->bufferCells(block.positions, block.cells);
    regionWindow.setData(bounded);
    auto unbounded = std::make_shared<TetMeshBuffer>(wholeWindow.context());
    unbounded->bufferCells(withNaN, block.cells);
    wholeWindow.setData(unbounded);
    ASSERT_TRUE(bounded->drawnBox().has_value());
    ASSERT_FALSE(unbounded->drawnBox().has_value());

    struct View {
        Vec3 eye;
        Vec3 target;
    };
    const View views[] = {
        {{0, 0, 9}, {0, 0, 0}},          {{1.5f, 1, 2.2f}, {0, 0, 0}}, {{0, 0, 9}, {0, 0, 0}},
        {{4, -3, 6}, {1.5f, 0, 0}},      {{0, 0, 9}, {-3, 0, 0}},      {{0, 0, 9}, {30, 0, 0}},
        {{0.2f, 0.5f, 0.1f}, {1, 0, 0}}, {{-2, 5, 4}, {0, 0, 0}},
    };
    int lit = 0;
    for (const View& view : views) {
        for (Window* window : {&regionWindow, &wholeWindow}) {
            window->camera().setLookAt(view.eye, view.target, Vec3(0, 1, 0));
            window->run(1);
        }
        const Frame region = grabFrame(regionWindow);
        EXPECT_EQ(differingPixels(region, grabFrame(wholeWindow)), 0)
            << "eye " << view.eye.x << " " << view.eye.y << " " << view.eye.z;
        lit += region.countNot(kBackground) > 0;
    }
    EXPECT_GE(lit, 6);
}

// The recording reads frames through two mapped pixel buffers in turn: each holds exactly
// what a plain read gives, and stays so while the other is read.
TEST(FrameRegionGLTest, MappedReadBackHoldsTheFrame) {
    Window window(200, 150, false);
    const CurrentContext current(*window.context());
    RenderTarget target(window.context(), 200, 150);
    const float colours[2][4] = {{0.2f, 0.4f, 0.6f, 1.0f}, {0.9f, 0.1f, 0.3f, 1.0f}};
    const std::uint8_t* mapped[2] = {nullptr, nullptr};
    std::vector<std::uint8_t> plain[2];
    for (int slot = 0; slot < 2; ++slot) {
        target.beginFrame(PixelRegion{0, 0, 200, 150}, colours[slot]);
        target.resolve();
        plain[slot].resize(200 * 150 * 4);
        target.readPixels(plain[slot].data());
        mapped[slot] = target.readPixelsMapped(slot);
        ASSERT_NE(mapped[slot], nullptr);
    }
    EXPECT_NE(plain[0], plain[1]);
    for (int slot = 0; slot < 2; ++slot) {
        EXPECT_EQ(std::vector<std::uint8_t>(mapped[slot], mapped[slot] + plain[slot].size()), plain[slot])
            << slot;
        target.unmapPixels(slot);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}
