#pragma once

#include <string>

namespace korvel {

// EGL, loaded at run time (libEGL.so.1, as GLFW loads its own libraries) so that the module
// imports, and visible windows work, on machines without it. Hidden windows use it for
// contexts that need no display server: Mesa's surfaceless platform gives an OpenGL 3.3 core
// context with no window system at all, and frames are drawn into our own framebuffers anyway.
//
// Like GLFW, the display is set up for the first user and kept until the process ends
// (shutdown(), run at interpreter exit). Contexts are EGLContext handles, passed as void*
// so that nothing outside src/gl sees an EGL type.
class EglLibrary {
public:
    // Loads the library and initialises the display if needed, then counts one more user.
    // False, with the reason in failure(), when EGL cannot give OpenGL contexts here.
    static bool acquire();
    static void release();
    static int users();
    // Why the last acquire() failed, in a few words: the missing library, platform or driver.
    static const std::string& failure();

    // Whether an OpenGL 3.3 core context can be made without a display. Decided once per
    // process by making one: drivers that list the platform may still refuse the context.
    static bool contextsAvailable();

    // A new OpenGL 3.3 core context (not current), or nullptr with the reason in failure().
    // Needs a user's hold (acquire()).
    static void* createContext();
    static void destroyContext(void* context);
    // Makes context current on the calling thread without any surface; nullptr releases the
    // current one. False if the driver refused.
    static bool makeCurrent(void* context);
    // The EGL context current on the calling thread, nullptr when none is (or EGL was never
    // loaded, in which case none can be).
    static void* currentContext();
    // For the GL loader: EGL hands out the entry points of OpenGL itself as well.
    static void* procAddress(const char* name);

    // Ends the display's use when no window holds it any more (every context is gone).
    static void shutdown();
};

}  // namespace korvel
