#pragma once

namespace korvel {

// GLFW is one library per process, but windows come and go independently: it is
// initialised for the first window and terminated when the last one is gone, so that
// destroying one window never tears GLFW down under another.
class GlfwLibrary {
public:
    // Initialises GLFW if no window holds it yet. False if initialisation failed; the
    // caller then holds no reference.
    static bool acquire();
    static void release();
    static int users();
};

}  // namespace korvel
