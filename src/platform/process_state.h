#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/gl_context.h"

namespace korvel {

using ConsoleSink = std::function<void(const std::string& line)>;

// Everything the viewer keeps per process rather than per window, in one place: the windows
// that are open, GLFW's and EGL's initialisation and their users, which system the GL entry
// points were loaded from, the clock, the context new mesh buffers belong to, and where
// console messages go.
struct ProcessState {
    struct OpenWindow {
        NativeContext native;
        std::weak_ptr<GlContext> context;
        std::function<void()> close;
        // Whether new mesh buffers may fall back to this context; an offscreen renderer's own
        // context is nobody else's.
        bool sharedWithBuffers = true;
    };
    std::vector<OpenWindow> openWindows;
    int glfwUsers = 0;
    bool glfwInitialised = false;
    int eglUsers = 0;
    void* eglDisplay = nullptr;     // EGLDisplay, set while initialised
    void* eglConfig = nullptr;      // EGLConfig
    int eglContextsAvailable = -1;  // not asked yet
    int glLoadedFor = -1;           // the ContextKind the GL entry points came from; none yet
    std::chrono::steady_clock::time_point clockOrigin = std::chrono::steady_clock::now();
    std::weak_ptr<GlContext> activeContext;
    ConsoleSink consoleSink;
    // Whether this process has loaded a GL driver (opened EGL's display or initialised GLFW),
    // and whether it is a forked child of a process that had: the driver's threads, locks and
    // display connection stayed behind in the parent, half of them held, so a context made
    // here would wait on them for ever. Such a child refuses to make one.
    bool driverLoaded = false;
    bool driverInheritedThroughFork = false;

    bool contextStillExists(const NativeContext& native) const;
    // Registers a window's context, and how to close the window at exit.
    void addWindow(const std::shared_ptr<GlContext>& context, std::function<void()> close,
                   bool sharedWithBuffers = true);
    void removeWindow(const NativeContext& native);
    // Called in a forked child: it inherited the windows, the display connection and the
    // driver's state, none of which it may touch (the X connection is the parent's, the
    // driver's threads did not come along). Everything is forgotten without a GL, X or EGL
    // call, so the child can exit normally and the parent keeps its windows.
    void forgetAfterFork();
    // Throws std::runtime_error, saying what to do instead, in a forked child of a process
    // that had loaded a GL driver; nothing otherwise. Called before any window is made.
    void refuseInheritedDriver() const;
};

ProcessState& processState();

// The one clock of every window in the process, in seconds since the process first used the
// viewer: captures are paced and the camera moves by it. Steady (CLOCK_MONOTONIC, what GLFW's
// timer reads on Linux too); GLFW's own timer cannot serve, since it needs glfwInit, which
// needs a display, and it would count from another origin than hidden EGL windows.
double processSeconds();

}  // namespace korvel
