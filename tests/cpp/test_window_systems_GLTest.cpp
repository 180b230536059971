// Hidden EGL windows beside GLFW windows in one process. These tests need a display (GLFW's
// windows take one); the rest of the GL tests run without any.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "block_mesh.h"
#include "gl_test_support.h"
#include "platform/egl_library.h"
#include "platform/gl.h"
#include "platform/glfw_library.h"

using namespace korvel;
using namespace korvel::testing;

namespace {

// The window system of the hidden windows made while it lives.
class HiddenWindows {
public:
    explicit HiddenWindows(const char* system) { setenv("KORVEL_HIDDEN_WINDOWS", system, 1); }
    ~HiddenWindows() { unsetenv("KORVEL_HIDDEN_WINDOWS"); }
};

std::unique_ptr<Window> hiddenWindow(const char* system, int width, int height) {
    const HiddenWindows chosen(system);
    return std::make_unique<Window>(width, height, false);
}

// A 3x3x3 block seen from an oblique eye: three shaded sides, edges on every border.
void showBlock(Window& window) {
    const BlockMesh block = makeBlock(3);
    auto buffer = std::make_shared<TetMeshBuffer>(window.context());
    buffer->bufferCells(block.positions, block.cells);
    window.setData(buffer);
    window.camera().setLookAt(Vec3(2.2f, 1.7f, 3.1f), Vec3(0.0f), Vec3(0.0f, 1.0f, 0.0f));
}

// Pixels that differ by more than two levels in some channel.
int differingPixels(const Frame& a, const Frame& b) {
    int count = 0;
    for (std::size_t i = 0; i < a.rgba.size(); i += 4) {
        for (std::size_t c = 0; c < 4; ++c) {
            if (std::abs(int(a.rgba[i + c]) - int(b.rgba[i + c])) > 2) {
                ++count;
                break;
            }
        }
    }
    return count;
}

// Each context keeps its own clear colour: reading it back tells which context is current.
float clearRed() {
    GLfloat colour[4] = {};
    glGetFloatv(GL_COLOR_CLEAR_VALUE, colour);
    return colour[0];
}

}  // namespace

TEST(WindowSystemsGLTest, EglAndGlfwHiddenWindowsDrawTheSamePixels) {
    auto glfw = hiddenWindow("glfw", 320, 240);
    auto egl = hiddenWindow("egl", 320, 240);
    auto visible = std::make_unique<Window>(320, 240, true);
    EXPECT_EQ(GlfwLibrary::users(), 2);
    EXPECT_EQ(EglLibrary::users(), 1);
    for (Window* window : {glfw.get(), egl.get(), visible.get()}) showBlock(*window);
    // In turns, so that every call switches between the two kinds of context.
    for (int i = 0; i < 3; ++i) {
        glfw->run(1);
        egl->run(1);
        visible->run(1);
    }
    const Frame reference = grabFrame(*glfw);
    const int lit = reference.countNot(kBackground);
    EXPECT_GT(lit, 320 * 240 / 10);
    for (Window* window : {egl.get(), visible.get()}) {
        const Frame frame = grabFrame(*window);
        EXPECT_EQ(frame.countNot(kBackground), lit);
        EXPECT_LE(differingPixels(reference, frame), lit / 200);
    }
}

TEST(WindowSystemsGLTest, GuardRestoresWhicheverContextWasCurrent) {
    auto glfwA = hiddenWindow("glfw", 64, 48);
    auto glfwB = hiddenWindow("glfw", 64, 48);
    auto eglA = hiddenWindow("egl", 64, 48);
    auto eglB = hiddenWindow("egl", 64, 48);
    const std::vector<Window*> windows = {glfwA.get(), glfwB.get(), eglA.get(), eglB.get()};
    for (std::size_t i = 0; i < windows.size(); ++i) {
        const CurrentContext current(*windows[i]->context());
        glClearColor(0.1f * float(i + 1), 0.0f, 0.0f, 1.0f);
    }
    EXPECT_EQ(currentNativeContext(), NativeContext{});
    // Every ordered pair: outer and inner of the same kind, of both kinds, in both orders.
    for (Window* outer : windows) {
        for (Window* inner : windows) {
            if (inner == outer) continue;
            const CurrentContext outerGuard(*outer->context());
            const float outerRed = clearRed();
            {
                const CurrentContext innerGuard(*inner->context());
                EXPECT_EQ(currentNativeContext(), inner->context()->native());
                EXPECT_NE(clearRed(), outerRed);
                glFinish();
            }
            EXPECT_EQ(currentNativeContext(), outer->context()->native());
            EXPECT_EQ(clearRed(), outerRed);
        }
        EXPECT_EQ(currentNativeContext(), NativeContext{});
    }
    // Drawing still works in each after all that switching.
    for (Window* window : windows) {
        window->run(1);
        EXPECT_NE(grabFrame(*window).at(32, 24), kBackground);
    }
}

TEST(WindowSystemsGLTest, GuardLeavesNothingCurrentWhenThePreviousWindowClosedInside) {
    for (const auto& [outerSystem, innerSystem] : {std::pair{"egl", "glfw"}, std::pair{"glfw", "egl"}}) {
        auto outer = hiddenWindow(outerSystem, 64, 48);
        auto inner = hiddenWindow(innerSystem, 64, 48);
        {
            const CurrentContext outerGuard(*outer->context());
            const CurrentContext innerGuard(*inner->context());
            outer->close();
        }
        EXPECT_EQ(currentNativeContext(), NativeContext{}) << outerSystem;
        inner->run(1);
        EXPECT_NE(grabFrame(*inner).at(32, 24), kBackground) << outerSystem;
    }
}

TEST(WindowSystemsGLTest, HiddenWindowsUseEglEvenWithADisplay) {
    Window window(64, 48, false);
    EXPECT_EQ(EglLibrary::users(), 1);
    EXPECT_FALSE(GlfwLibrary::initialised());
    window.run(1);
    EXPECT_NE(grabFrame(window).at(32, 24), kBackground);
}

TEST(WindowSystemsGLTest, ResizedWindowKeepsTheConstructionSizeForFrames) {
    Window window(320, 240, true);
    window.platform().resize(500, 200);
    window.run(2);
    const Frame frame = grabFrame(window);
    EXPECT_EQ(frame.rgba.size(), 320u * 240u * 4u);
    EXPECT_EQ(frame.at(0, 0), kBackground);
    EXPECT_NE(frame.at(160, 120), kBackground);
}
