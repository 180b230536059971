#pragma once

#include <memory>

#include "platform/gl_context.h"
#include "platform/platform_window.h"

namespace korvel {

// An OpenGL context of its own for drawing offscreen: a hidden platform window (EGL without
// any display where it can, a hidden GLFW window otherwise), registered with the process so
// that it is torn down at exit and forgotten in a forked child like every window. New mesh
// buffers of the viewer never fall back to it. Use and drop it on the creating thread.
class HiddenContext {
public:
    // Throws std::runtime_error, after printing the system's line, when no context can be had.
    HiddenContext();
    ~HiddenContext();
    HiddenContext(const HiddenContext&) = delete;
    HiddenContext& operator=(const HiddenContext&) = delete;

    const std::shared_ptr<GlContext>& context() const { return m_context; }
    // Releases the context and its window now; objects made in it make no further GL call.
    void close();

private:
    // The window and its context, shared with the process's list of windows: dropped on
    // another thread, the context cannot be released there, and the list keeps it until the
    // process's exit closes it on the main thread.
    struct Held {
        std::unique_ptr<PlatformWindow> platform;
        std::shared_ptr<GlContext> context;
        void close();
    };
    // The window's size does not matter: frames are drawn into render targets of their own.
    static constexpr int kSide = 16;
    std::shared_ptr<Held> m_held;
    std::shared_ptr<GlContext> m_context;
};

}  // namespace korvel
