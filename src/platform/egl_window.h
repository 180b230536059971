#pragma once

#include <memory>
#include <string>

#include "platform/platform_window.h"

namespace korvel {

// A hidden window without a window system: an EGL context with no surface, drawn through the
// viewer's own framebuffers. Nothing shows it and nothing types into it, so no key is ever
// down, the cursor stays at the origin and only its owner sets the close flag (an orbit's
// end, a failed write). It holds one use of the EGL display for its lifetime.
class EglWindow final : public PlatformWindow {
public:
    // nullptr, with nothing held and the reason in whyNot, when EGL cannot give an OpenGL 3.3
    // core context or its entry points cannot be loaded.
    static std::unique_ptr<EglWindow> open(int width, int height, std::string& whyNot);
    ~EglWindow() override;

    bool shouldClose() const override { return m_shouldClose; }
    void setShouldClose() override { m_shouldClose = true; }
    void endFrame() override;
    bool keyDown(int /*key*/) const override { return false; }
    void cursorPosition(double& x, double& y) const override { x = y = 0.0; }
    void framebufferSize(int& width, int& height) const override;
    void resize(int /*width*/, int /*height*/) override {}

private:
    EglWindow(void* context, int width, int height);
    void* m_eglContext;
    int m_width;
    int m_height;
    bool m_shouldClose = false;
};

}  // namespace korvel
