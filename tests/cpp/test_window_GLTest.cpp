#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "block_mesh.h"
#include "gl_test_support.h"
#include "platform/egl_library.h"
#include "platform/glfw_library.h"

using namespace korvel;
using namespace korvel::testing;

namespace {

// A tetrahedron whose face 0 lies in the plane z = 0, facing a camera on the +z axis; its apex
// sits at z = -apexDepth. Index order (0, 1, 2, 3) gives negative volume for apexDepth > 0.
std::shared_ptr<TetMeshBuffer> faceOnTetrahedron(Window& window, float apexDepth) {
    auto buffer = std::make_shared<TetMeshBuffer>(window.context());
    const std::vector<Position> positions = {{-1, -1, 0}, {1, -1, 0}, {0, 1, 0}, {0, 0, -apexDepth}};
    const std::vector<Cell> cells = {{0, 1, 2, 3}};
    buffer->bufferCells(positions, cells);
    return buffer;
}

}  // namespace

TEST(WindowGLTest, FreshWindowShowsTheDefaultTetrahedronOnDarkGrey) {
    Window window(800, 600, false);
    window.run(1);
    const Frame frame = grabFrame(window);
    EXPECT_EQ(frame.at(0, 0), kBackground);
    EXPECT_EQ(frame.at(799, 599), kBackground);
    const Rgba centre = frame.at(400, 300);
    EXPECT_NE(centre, kBackground);
    EXPECT_EQ(centre.r, centre.g);
    EXPECT_EQ(centre.g, centre.b);
    EXPECT_GT(centre.r, 0.32 * 255 - 2);
    // Multisampled edges, but a grey object: every pixel is grey.
    for (int y = 0; y < 600; y += 7) {
        for (int x = 0; x < 800; x += 7) {
            const Rgba p = frame.at(x, y);
            EXPECT_EQ(p.a, 255);
            if (!(p.r == p.g && p.g == p.b)) ADD_FAILURE() << "colour at " << x << "," << y << ": " << p;
        }
    }
}

TEST(WindowGLTest, HeadOnFaceIsFullWhite) {
    Window window(800, 600, false);
    window.setData(faceOnTetrahedron(window, 1.0f));
    window.run(1);
    const Frame frame = grabFrame(window);
    EXPECT_EQ(frame.at(400, 300), (Rgba{255, 255, 255, 255}));
}

TEST(WindowGLTest, BothSidesOfAFaceShadeAlike) {
    // The mirror image of a tetrahedron, with the same corner order, has every normal pointing
    // inward. Seen from the mirrored camera it must look exactly like the original, mirrored.
    Window window(400, 300, false);
    window.setData(faceOnTetrahedron(window, 0.7f));
    window.camera().setLookAt(Vec3(1.5f, 1.0f, 4.0f), Vec3(0), Vec3(0, 1, 0));
    window.run(1);
    const Frame outward = grabFrame(window);

    window.setData(faceOnTetrahedron(window, -0.7f));
    window.camera().setLookAt(Vec3(1.5f, 1.0f, -4.0f), Vec3(0), Vec3(0, 1, 0));
    window.run(1);
    const Frame inward = grabFrame(window);

    // Pixels on silhouettes and between faces may be rasterised a little differently; inside
    // the faces the shading must agree. One-sided lighting would leave the inward faces at the
    // ambient level, about 100 grey levels darker.
    int lit = 0;
    int different = 0;
    for (int y = 1; y < 299; ++y) {
        for (int x = 1; x < 399; ++x) {
            const Rgba a = outward.at(x, y);
            bool interior = true;
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx)
                    interior = interior && std::abs(outward.at(x + dx, y + dy).r - a.r) <= 3;
            }
            const Rgba b = inward.at(399 - x, y);
            if (a == kBackground || !interior) continue;
            ++lit;
            if (std::abs(a.r - b.r) > 2) ++different;
        }
    }
    EXPECT_GT(lit, 3000);
    EXPECT_LT(different, lit / 100);
}

TEST(WindowGLTest, SetDataShowsTheNewBufferAndBufferCellsShowsOnTheNextFrame) {
    Window window(400, 300, false);
    auto buffer = std::make_shared<TetMeshBuffer>(window.context());
    window.setData(buffer);
    window.run(1);
    const int defaultCoverage = grabFrame(window).countNot(kBackground);

    // A flat sliver seen edge-on from +z covers almost nothing.
    const std::vector<Position> sliver = {{-1, 0, -1}, {1, 0, -1}, {0, 0, 1}, {0, 0.001f, 0}};
    buffer->bufferCells(sliver, std::vector<Cell>{{0, 1, 2, 3}});
    window.run(1);
    const int sliverCoverage = grabFrame(window).countNot(kBackground);
    EXPECT_GT(defaultCoverage, 3000);
    EXPECT_LT(sliverCoverage, defaultCoverage / 10);

    buffer->bufferCells(std::vector<Position>{}, std::vector<Cell>{});
    window.run(1);
    EXPECT_EQ(grabFrame(window).countNot(kBackground), 0);
}

TEST(WindowGLTest, RunCountsAndTheCloseFlag) {
    Window window(200, 150, false);
    ConsoleCapture console;
    window.run(-1);
    EXPECT_TRUE(console.lines.empty());
    window.run(0);
    ASSERT_EQ(console.lines.size(), 1u);
    EXPECT_EQ(console.lines[0],
              "Cannot run without gui in endless loop. Please specify a number of frames to run for.");

    // A positive count ignores the close flag; highlight does not.
    window.platform().setShouldClose();
    const int before = window.frameNumber();
    window.highlight(Vec3(0, 0, 1), 4.0f, "/nonexistent");
    EXPECT_EQ(window.frameNumber(), before);
    EXPECT_EQ(console.lines.size(), 1u);
}

TEST(WindowGLTest, APositiveCountDrawsThatManyFramesWhateverTheCloseFlag) {
    // An orbit moves the camera after the first frame is drawn, so only a second frame shows
    // the orbit's start: run(2) must look like two run(1) calls and unlike one.
    const auto orbiting = [] {
        auto window = std::make_unique<Window>(160, 120, false);
        window->platform().setShouldClose();
        window->camera().startOrbit(Vec3(0, 1, 0), 4.0f);
        return window;
    };
    auto twice = orbiting();
    twice->run(2);
    auto once = orbiting();
    once->run(1);
    const Frame afterOne = grabFrame(*once);
    once->run(1);
    const Frame afterTwo = grabFrame(*once);
    EXPECT_NE(afterOne.rgba, afterTwo.rgba);
    EXPECT_EQ(grabFrame(*twice).rgba, afterTwo.rgba);
}

// These tests run without a display: hidden windows are EGL contexts, GLFW is never started.
TEST(WindowGLTest, TwoWindowsRenderIndependentlyAndShareTheEglDisplay) {
    auto first = std::make_unique<Window>(320, 240, false);
    auto second = std::make_unique<Window>(200, 100, false);
    EXPECT_EQ(EglLibrary::users(), 2);
    EXPECT_FALSE(GlfwLibrary::initialised());
    first->setData(faceOnTetrahedron(*first, 1.0f));
    first->run(1);
    second->run(1);
    EXPECT_EQ(grabFrame(*first).at(160, 120), (Rgba{255, 255, 255, 255}));
    EXPECT_NE(grabFrame(*second).at(100, 50), kBackground);

    auto sharedWithFirst = first->mesh();
    first.reset();
    EXPECT_EQ(EglLibrary::users(), 1);
    EXPECT_FALSE(sharedWithFirst->context()->alive());
    EXPECT_THROW(sharedWithFirst->bufferCells(std::vector<Position>{}, std::vector<Cell>{}),
                 std::runtime_error);
    EXPECT_THROW(second->setData(sharedWithFirst), std::invalid_argument);
    second->run(1);
    EXPECT_NE(grabFrame(*second).at(100, 50), kBackground);
    sharedWithFirst.reset();  // its context is gone: no GL call
    second.reset();
    EXPECT_EQ(EglLibrary::users(), 0);
}

TEST(WindowGLTest, ClosedWindowRefusesWorkAndDestructsQuietly) {
    Window window(200, 150, false);
    auto mesh = window.mesh();
    Window::closeAll();
    EXPECT_FALSE(window.isOpen());
    EXPECT_THROW(window.run(1), std::runtime_error);
    EXPECT_THROW(window.readFrame(), std::runtime_error);
    EXPECT_FALSE(mesh->context()->alive());
    EXPECT_EQ(EglLibrary::users(), 0);
}

TEST(WindowGLTest, VisibleWindowWithoutADisplayFailsWithGlfwsLine) {
    ConsoleCapture console;
    try {
        Window window(64, 48, true);
        ADD_FAILURE() << "a visible window opened without a display";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("DISPLAY"), std::string::npos) << error.what();
    }
    EXPECT_EQ(console.lines, std::vector<std::string>{"Could not initialize glfw."});
    // Hidden windows still open afterwards.
    Window hidden(64, 48, false);
    hidden.run(1);
    EXPECT_NE(grabFrame(hidden).at(32, 24), kBackground);
}

TEST(WindowGLTest, ASquareFaceStaysSquareInAnyWindowShape) {
    // A cube seen head-on shows its front face alone: as wide as it is high on the screen.
    const BlockMesh cube = makeBlock(1);
    const struct {
        int width;
        int height;
    } sizes[] = {{800, 600}, {640, 360}, {240, 480}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        Window window(size.width, size.height, false);
        auto buffer = std::make_shared<TetMeshBuffer>(window.context());
        buffer->bufferCells(cube.positions, cube.cells);
        window.setData(buffer);
        window.camera().setLookAt(Vec3(0, 0, 5), Vec3(0), Vec3(0, 1, 0));
        window.run(1);
        const Frame frame = grabFrame(window);
        int left = frame.width, right = -1, top = frame.height, bottom = -1;
        for (int y = 0; y < frame.height; ++y) {
            for (int x = 0; x < frame.width; ++x) {
                if (frame.at(x, y) == kBackground) continue;
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
        ASSERT_GE(right, left);
        EXPECT_NEAR(right - left, bottom - top, 2);
        EXPECT_NEAR((left + right) / 2.0, frame.width / 2.0, 2);
        EXPECT_NEAR((top + bottom) / 2.0, frame.height / 2.0, 2);
    }
}
