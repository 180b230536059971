#pragma once

#include <memory>

#include "platform/gl_context.h"
#include "platform/keys.h"

namespace korvel {

// Which window system hidden windows use. Visible windows are always GLFW's.
enum class HiddenWindowSystem {
    Automatic,  // EGL when it gives a context, GLFW otherwise
    Egl,        // EGL only
    Glfw,       // GLFW only, which takes a display
};

// What an interactive loop hears from a window between frames, as events: a tap shorter than
// a frame is still a press. Keys and buttons are the codes of platform/keys.h.
class InputListener {
public:
    virtual ~InputListener() = default;
    virtual void keyPressed(int key, int mods) = 0;  // pressed, or repeated while held
    virtual void buttonChanged(int button, bool pressed, int mods) = 0;
    virtual void cursorMoved(double x, double y) = 0;
    virtual void scrolled(double steps) = 0;
};

// What a viewer window stands on: an OpenGL 3.3 core context, a close flag, and the input and
// framebuffer of the window system. A visible window is a GLFW window. A hidden window is an
// EGL context with no surface when EGL can give one (no display server needed, nothing to
// show it on, no input: no key is ever down and the cursor stays put), and otherwise a hidden
// GLFW window. The code above this layer sees no difference.
class PlatformWindow {
public:
    // Opens a window with a context of its own, which is left not current (whatever was current
    // stays so). Prints the system's one-line message and throws std::runtime_error when no
    // window system can give one.
    static std::unique_ptr<PlatformWindow> open(int width, int height, bool visible);
    // Destroys the native window or context. Call on the owning thread, after releasing the
    // GlContext (so that GL objects held elsewhere make no further call).
    virtual ~PlatformWindow() = default;
    PlatformWindow(const PlatformWindow&) = delete;
    PlatformWindow& operator=(const PlatformWindow&) = delete;

    const std::shared_ptr<GlContext>& context() const { return m_context; }

    // Set by Escape on a visible window, and by whoever ends a loop; never cleared.
    virtual bool shouldClose() const = 0;
    virtual void setShouldClose() = 0;
    // Ends a frame drawn in this window's current context: shows the window's framebuffer and
    // takes in the events that arrived since the last frame.
    virtual void endFrame() = 0;
    // Keys are the codes of platform/keys.h.
    virtual bool keyDown(int key) const = 0;
    virtual void cursorPosition(double& x, double& y) const = 0;
    // The size of the framebuffer frames are shown in, which a user may resize.
    virtual void framebufferSize(int& width, int& height) const = 0;
    // For tests: resizes the window as a user would (hidden EGL windows have no size to change).
    virtual void resize(int width, int height) = 0;
    // Sends this window's input events to listener (null: to nobody) from now on, during
    // endFrame. Windows without input never send any.
    virtual void listen(InputListener* /*listener*/) {}
    // Hides the cursor and gives its unbounded movement to the window (the fly camera), or
    // shows it again.
    virtual void captureCursor(bool /*captured*/) {}

    // Which window system the next hidden window uses: KORVEL_HIDDEN_WINDOWS, read at each
    // window's creation ("egl" or "glfw"; anything else, or nothing, is automatic).
    static HiddenWindowSystem hiddenWindowSystem();
    // Whether a hidden window made now renders without any display server.
    static bool hiddenWindowsNeedNoDisplay();
    // Terminates the window systems once no window uses them; run at interpreter exit.
    static void shutdownWindowSystems();

protected:
    PlatformWindow() = default;
    std::shared_ptr<GlContext> m_context;
};

}  // namespace korvel
