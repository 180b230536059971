#pragma once

#include <string>

namespace korvel {

// GLFW is one library per process while windows come and go. It is loaded (libglfw.so.3, the
// copy a wheel ships beside the core first, then the system's) and initialised for the first
// window and then kept until the process ends (shutdown(), run at interpreter exit): closing
// one window never tears GLFW down under another, and repeated initialise/terminate cycles
// are avoided, because Mesa's GLX stops handing out framebuffer configurations after a
// hundred or so of them. Nothing loads it before a GLFW window is asked for, so hidden windows
// drawn through EGL work where GLFW is not installed.
class GlfwLibrary {
public:
    // Loads and initialises GLFW if needed and counts one more user. False if either failed;
    // the caller then holds no reference, and loadFailure() says whether loading was what failed.
    static bool acquire();
    static void release();
    static int users();
    // Why GLFW's library could not be loaded (it is tried once per process); empty when it was,
    // or has not been tried.
    static const std::string& loadFailure();
    // Whether GLFW is initialised, and so holds a connection to the display.
    static bool initialised();
    // Terminates GLFW if it is initialised and no window uses it any more.
    static void shutdown();
};

}  // namespace korvel
