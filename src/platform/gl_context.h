#pragma once

#include <memory>
#include <thread>

namespace korvel {

// The two kinds of OpenGL context a window can have: a GLFW window's (visible windows, and
// hidden ones where EGL is not used), or an EGL context with no surface (hidden windows that
// need no display server). Only src/gl tells them apart.
enum class ContextKind { Glfw, Egl };

// A context as the window systems know it: GLFWwindow* or EGLContext, kept as void* so that
// no window system's header leaks out of src/gl. A null handle is "no context".
struct NativeContext {
    ContextKind kind = ContextKind::Glfw;
    void* handle = nullptr;

    bool operator==(const NativeContext& other) const {
        return handle == other.handle && (handle == nullptr || kind == other.kind);
    }
    bool operator!=(const NativeContext& other) const { return !(*this == other); }
};

// A window's OpenGL context, shared with everything that owns GL objects in it. The window
// calls release() before it destroys its native window or context; from then on the objects
// know that their names went away with the context and make no GL call. A context is used
// only on the thread that created it: GLFW's windows belong to that thread, and a context
// cannot be current on two threads at once.
class GlContext {
public:
    explicit GlContext(NativeContext native);
    GlContext(const GlContext&) = delete;
    GlContext& operator=(const GlContext&) = delete;

    bool alive() const { return m_native.handle != nullptr; }
    void release() { m_native.handle = nullptr; }
    bool onOwningThread() const { return std::this_thread::get_id() == m_thread; }
    // What the window systems call this context; no context once released.
    NativeContext native() const { return m_native; }

    // The context that new mesh buffers belong to: the one of the window most recently
    // created or driven from the calling code, or, once that window is closed, of the most
    // recently created window still open. Empty when there is none.
    static std::shared_ptr<GlContext> active();
    static void setActive(const std::shared_ptr<GlContext>& context);

private:
    NativeContext m_native;
    std::thread::id m_thread;
};

// Makes a context current on the calling thread for the guard's lifetime and then restores
// whichever context was current before, of either kind. Throws std::runtime_error, making
// nothing current, when called from a thread other than the context's own, when the context
// is gone, or when the driver refuses to make it current.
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
    NativeContext m_previous;
    bool m_switched = false;
};

// The context current on the calling thread, of either kind.
NativeContext currentNativeContext();

// Makes `to` current on the calling thread in place of `from` (what is current now); a null
// `to` leaves nothing current. A context of the other kind is released first: a thread cannot
// hold a GLX and an EGL context at once (EGL refuses, GLX ends the process with an X error).
// The GL entry points are loaded for `to`'s kind when they were last loaded for the other's.
// False if the driver refused; nothing is current then.
bool switchNativeContext(const NativeContext& from, const NativeContext& to);

}  // namespace korvel
