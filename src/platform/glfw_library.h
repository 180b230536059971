#pragma once

namespace korvel {

// GLFW is one library per process while windows come and go. It is initialised for the first
// window and then kept until the process ends (shutdown(), run at interpreter exit): closing
// one window never tears GLFW down under another, and repeated initialise/terminate cycles
// are avoided, because Mesa's GLX stops handing out framebuffer configurations after a
// hundred or so of them.
class GlfwLibrary {
public:
    // Initialises GLFW if needed and counts one more user. False if initialisation failed;
    // the caller then holds no reference.
    static bool acquire();
    static void release();
    static int users();
    // Whether GLFW is initialised, and so holds a connection to the display.
    static bool initialised();
    // Terminates GLFW if it is initialised and no window uses it any more.
    static void shutdown();
};

}  // namespace korvel
