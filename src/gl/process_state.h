#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

struct GLFWwindow;

namespace korvel {

class GlContext;

using ConsoleSink = std::function<void(const std::string& line)>;

// Everything the viewer keeps per process rather than per window, in one place: the windows
// that are open, GLFW's initialisation and its users, the context new mesh buffers belong
// to, and where console messages go.
struct ProcessState {
    struct OpenWindow {
        GLFWwindow* handle;
        std::weak_ptr<GlContext> context;
        std::function<void()> close;
    };
    std::vector<OpenWindow> openWindows;
    int glfwUsers = 0;
    bool glfwInitialised = false;
    std::weak_ptr<GlContext> activeContext;
    ConsoleSink consoleSink;

    bool windowStillExists(GLFWwindow* handle) const;
    void addWindow(GLFWwindow* handle, std::weak_ptr<GlContext> context, std::function<void()> close);
    void removeWindow(GLFWwindow* handle);
    // Called in a forked child: it inherited the windows, the display connection and the
    // driver's state, none of which it may touch (the X connection is the parent's, the
    // driver's threads did not come along). Everything is forgotten without a GL or X call,
    // so the child can exit normally and the parent keeps its windows.
    void forgetAfterFork();
};

ProcessState& processState();

}  // namespace korvel
