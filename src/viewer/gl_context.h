#pragma once

#include <memory>

struct GLFWwindow;

namespace korvel {

// A window's OpenGL context, shared with everything that owns GL objects in it. The window
// calls release() before it destroys its GLFW window; from then on the objects know that
// their names went away with the context and make no GL call.
class GlContext {
public:
    explicit GlContext(GLFWwindow* window) : m_window(window) {}
    GlContext(const GlContext&) = delete;
    GlContext& operator=(const GlContext&) = delete;

    bool alive() const { return m_window != nullptr; }
    GLFWwindow* window() const { return m_window; }

    // Makes this context current on the calling thread, if it is not already.
    void makeCurrent() const;
    void release() { m_window = nullptr; }

    // The context that new mesh buffers belong to: the one of the window most recently
    // created or driven from the calling code. Empty when there is none alive.
    static std::shared_ptr<GlContext> active();
    static void setActive(const std::shared_ptr<GlContext>& context);

private:
    GLFWwindow* m_window;
};

}  // namespace korvel
