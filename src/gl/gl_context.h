#pragma once

#include <memory>
#include <thread>

struct GLFWwindow;

namespace korvel {

// A window's OpenGL context, shared with everything that owns GL objects in it. The window
// calls release() before it destroys its GLFW window; from then on the objects know that
// their names went away with the context and make no GL call. A context is used only on the
// thread that created it: GLFW's windows belong to that thread, and a context cannot be
// current on two threads at once.
class GlContext {
public:
    explicit GlContext(GLFWwindow* window);
    GlContext(const GlContext&) = delete;
    GlContext& operator=(const GlContext&) = delete;

    bool alive() const { return m_window != nullptr; }
    void release() { m_window = nullptr; }
    bool onOwningThread() const { return std::this_thread::get_id() == m_thread; }

    // The context that new mesh buffers belong to: the one of the window most recently
    // created or driven from the calling code, or, once that window is closed, of the most
    // recently created window still open. Empty when there is none.
    static std::shared_ptr<GlContext> active();
    static void setActive(const std::shared_ptr<GlContext>& context);

private:
    friend class CurrentContext;

    GLFWwindow* m_window;
    std::thread::id m_thread;
};

// Makes a context current on the calling thread for the guard's lifetime and then restores
// whichever context was current before. Throws std::runtime_error, making nothing current,
// when called from a thread other than the context's own or when the context is gone.
class CurrentContext {
public:
    explicit CurrentContext(const GlContext& context);
    ~CurrentContext();
    CurrentContext(const CurrentContext&) = delete;
    CurrentContext& operator=(const CurrentContext&) = delete;

    // Whether the calling thread may make this context current now (its own thread, alive):
    // for destructors, which cannot throw and must then leave the GL names to the driver.
    static bool usable(const GlContext& context);

private:
    GLFWwindow* m_previous = nullptr;
    bool m_switched = false;
};

}  // namespace korvel
