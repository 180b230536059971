/*
 * Chooses between EGL and GLFW for a new window and turns a failure into advice the user can act
 * on. Visible windows, and hidden ones set to GLFW, go straight to openGlfw(); other hidden
 * windows try EGL first, and only the automatic setting falls back to GLFW. EGL's failure text
 * travels along, so that the last error can report both systems.
 */
#include "platform/platform_window.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "base/rules.h"
#include "platform/console.h"
#include "platform/egl_library.h"
#include "platform/egl_window.h"
#include "platform/glfw_library.h"
#include "platform/glfw_window.h"
#include "platform/process_state.h"

namespace korvel {

namespace {

constexpr const char* kDisplayAdvice =
    "set DISPLAY to a running X server, or run under Xvfb (for example: xvfb-run python script.py)";
constexpr const char* kEglAdvice = "install an EGL driver (on Debian: apt-get install libegl1 libegl-mesa0)";
constexpr const char* kGlfwAdvice =
    "install GLFW 3.3 or later (Debian and Ubuntu: apt-get install libglfw3; Fedora: dnf install glfw; "
    "Arch: pacman -S glfw)";

// Prints the short line alone and throws it with the advice appended. Being noreturn, it lets
// openGlfw() end without a return value.
[[noreturn]] void failSetup(const char* message, const std::string& advice) {
    printLine(message);
    throw std::runtime_error(std::string(message) + " " + advice);
}

std::unique_ptr<PlatformWindow> openGlfw(int width, int height, bool visible, const std::string& eglFailure) {
    if (auto window = GlfwWindow::open(width, height, visible)) return window;
    // GlfwWindow::open() returns null only when acquire() failed. Load failure text means the
    // library itself is the trouble, so this is tested before the display advice, which would not
    // help there.
    if (!GlfwLibrary::loadFailure().empty()) {
        std::string hidden;
        if (visible && PlatformWindow::hiddenWindowsNeedNoDisplay())
            hidden = " Hidden windows (isVisible=False) need no GLFW.";
        failSetup("Could not initialize glfw.", "Windows on a display need GLFW, and " +
                                                    GlfwLibrary::loadFailure() + ": " + kGlfwAdvice + "." +
                                                    hidden);
    }
    if (visible) {
        std::string hidden;
        // Three outcomes: EGL works and is allowed, so hidden windows are offered; EGL gives no
        // context, so installing a driver is suggested; EGL works but the setting is glfw, so
        // nothing is added.
        if (PlatformWindow::hiddenWindowsNeedNoDisplay()) {
            hidden = " Hidden windows (isVisible=False) need no display.";
        } else if (!EglLibrary::contextsAvailable()) {
            hidden =
                std::string(" Hidden windows (isVisible=False) need no display if you ") + kEglAdvice + ".";
        }
        failSetup("Could not initialize glfw.",
                  std::string("No display could be opened: ") + kDisplayAdvice + "." + hidden);
    }
    // open() passes an empty text when it has not tried EGL, which for a hidden window means that
    // the setting is glfw.
    if (eglFailure.empty()) {
        failSetup("Could not initialize glfw.",
                  std::string("No display could be opened: ") + kDisplayAdvice +
                      "; KORVEL_HIDDEN_WINDOWS=glfw keeps hidden windows on GLFW, "
                      "which needs one.");
    }
    failSetup("Could not initialize glfw.",
              "No display could be opened, and EGL could not give an OpenGL 3.3 core context without one (" +
                  eglFailure + "): " + kDisplayAdvice + "; or " + kEglAdvice + ".");
}

}  // namespace

std::unique_ptr<PlatformWindow> PlatformWindow::open(int width, int height, bool visible) {
    processState().refuseInheritedDriver();
    const HiddenWindowSystem system = hiddenWindowSystem();
    if (visible || system == HiddenWindowSystem::Glfw) return openGlfw(width, height, visible, "");
    // GLFW refuses such sizes when it creates a window; EGL has no size to refuse.
    if (!windowSizeAcceptable(width, height)) {
        failSetup("Could not create a window", "No OpenGL 3.3 core context of " + std::to_string(width) +
                                                   " by " + std::to_string(height) +
                                                   " pixels can be made; check the size.");
    }
    std::string eglFailure;
    if (auto window = EglWindow::open(width, height, eglFailure)) return window;
    // An explicit egl setting ends here with an error instead of falling back to GLFW.
    if (system == HiddenWindowSystem::Egl) {
        failSetup("Could not initialize EGL.",
                  "Hidden windows are set to EGL (KORVEL_HIDDEN_WINDOWS=egl), which "
                  "could not give an OpenGL 3.3 core context (" +
                      eglFailure + "); " + kEglAdvice + ".");
    }
    return openGlfw(width, height, visible, eglFailure);
}

HiddenWindowSystem PlatformWindow::hiddenWindowSystem() {
    const char* chosen = std::getenv("KORVEL_HIDDEN_WINDOWS");
    // The comparison is exact: "EGL" in capitals counts as automatic.
    if (chosen != nullptr && std::strcmp(chosen, "egl") == 0) return HiddenWindowSystem::Egl;
    if (chosen != nullptr && std::strcmp(chosen, "glfw") == 0) return HiddenWindowSystem::Glfw;
    return HiddenWindowSystem::Automatic;
}

bool PlatformWindow::hiddenWindowsNeedNoDisplay() {
    // The setting is tested first, so EGL is not asked when hidden windows are set to GLFW.
    return hiddenWindowSystem() != HiddenWindowSystem::Glfw && EglLibrary::contextsAvailable();
}

void PlatformWindow::shutdownWindowSystems() {
    // Leaves GLFW running while its user count is above zero; EGL's shutdown is called either way.
    GlfwLibrary::shutdown();
    EglLibrary::shutdown();
}

}  // namespace korvel
