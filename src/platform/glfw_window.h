#pragma once

#include <memory>
#include <string>

#include "platform/platform_window.h"

struct GLFWwindow;

namespace korvel {

// A GLFW window and its context; it holds one use of the GLFW library for its lifetime.
class GlfwWindow final : public PlatformWindow {
public:
    // nullptr when GLFW cannot be initialised (no display), with nothing held. Throws
    // std::runtime_error, after printing GLFW's failure line, when GLFW is up but refuses the
    // window or its entry points cannot be loaded.
    static std::unique_ptr<GlfwWindow> open(int width, int height, bool visible);
    ~GlfwWindow() override;

    bool shouldClose() const override;
    void setShouldClose() override;
    void endFrame() override;
    bool keyDown(int key) const override;
    void cursorPosition(double& x, double& y) const override;
    void framebufferSize(int& width, int& height) const override;
    void resize(int width, int height) override;
    void listen(InputListener* listener) override;
    void captureCursor(bool captured) override;

private:
    explicit GlfwWindow(GLFWwindow* window);
    GLFWwindow* m_window;
    InputListener* m_listener = nullptr;
};

}  // namespace korvel
