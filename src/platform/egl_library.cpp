/*
 * Loads libEGL at run time, opens a surfaceless display and makes OpenGL contexts on it. acquire
 * runs load and then initialiseDisplay, each of which returns at once when its work is already
 * done, and counts a user. The function table and the failure text are static here, while the
 * display, configuration, user count and cached availability live in the process state. Most calls
 * go through the table, so acquire has to succeed before createContext or procAddress. release
 * only counts down; the display ends in shutdown, once no user is left.
 */
#include "platform/egl_library.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>

// Only the types and constants: every function is looked up at run time, so nothing links
// against libEGL. Without EGL_NO_X11 the platform header would pull in Xlib's.
#define EGL_NO_X11
#define EGL_EGL_PROTOTYPES 0
#include <EGL/egl.h>
#include <EGL/eglext.h>

#include "platform/process_state.h"

namespace korvel {

namespace {

constexpr const char* kLibraryName = "libEGL.so.1";
constexpr EGLint kGlMajor = 3;
constexpr EGLint kGlMinor = 3;

// A failed load can leave some of these pointers set, so `loaded`, and not a single pointer, tells
// whether the table is ready for use.
struct Api {
    bool loaded = false;
    PFNEGLGETPROCADDRESSPROC getProcAddress = nullptr;
    PFNEGLGETERRORPROC getError = nullptr;
    PFNEGLQUERYSTRINGPROC queryString = nullptr;
    PFNEGLGETPLATFORMDISPLAYEXTPROC getPlatformDisplay = nullptr;
    PFNEGLINITIALIZEPROC initialize = nullptr;
    PFNEGLTERMINATEPROC terminate = nullptr;
    PFNEGLBINDAPIPROC bindApi = nullptr;
    PFNEGLCHOOSECONFIGPROC chooseConfig = nullptr;
    PFNEGLCREATECONTEXTPROC createContext = nullptr;
    PFNEGLDESTROYCONTEXTPROC destroyContext = nullptr;
    PFNEGLMAKECURRENTPROC makeCurrent = nullptr;
    PFNEGLGETCURRENTCONTEXTPROC getCurrentContext = nullptr;
    PFNEGLRELEASETHREADPROC releaseThread = nullptr;
};

// The library stays loaded once it is: its driver registers exit handlers of its own.
Api& api() {
    static Api instance;
    return instance;
}

// Holds the latest reason only. A later success does not clear it, so it means something just
// after a call has failed.
std::string& failureText() {
    static std::string text;
    return text;
}

// Returning false lets a bool function record its reason and give up in one statement;
// createContext ignores the result and returns nullptr.
bool fail(std::string reason) {
    failureText() = std::move(reason);
    return false;
}

// Reading the error also resets it to EGL_SUCCESS, so each error can be reported once. The longest
// code, 0x and eight digits with the final zero, takes 11 of the 16 characters.
std::string withError(const char* what) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%04X", static_cast<unsigned>(api().getError()));
    return std::string(what) + " (EGL error " + code + ")";
}

// Calls through getProcAddress, which has to be set first. A name found neither way leaves
// `function` null and returns false.
template <class Function>
bool lookUp(void* library, const char* name, Function& function) {
    // EGL 1.5 hands out its own functions through eglGetProcAddress; older ones only by symbol.
    void* address = reinterpret_cast<void*>(api().getProcAddress(name));
    if (address == nullptr) address = dlsym(library, name);
    function = reinterpret_cast<Function>(address);
    return address != nullptr;
}

// A failure leaves `loaded` false, so the next acquire() starts again from dlopen.
bool load() {
    Api& egl = api();
    if (egl.loaded) return true;
    // RTLD_LOCAL keeps the library's symbols from resolving references in libraries loaded later.
    void* library = dlopen(kLibraryName, RTLD_LAZY | RTLD_LOCAL);
    if (library == nullptr) return fail(std::string(kLibraryName) + " could not be loaded");
    egl.getProcAddress = reinterpret_cast<PFNEGLGETPROCADDRESSPROC>(dlsym(library, "eglGetProcAddress"));
    // The chain stops at the first function missing, and getProcAddress is tested first because
    // every lookUp after it depends on it.
    const bool complete =
        egl.getProcAddress != nullptr && lookUp(library, "eglGetError", egl.getError) &&
        lookUp(library, "eglQueryString", egl.queryString) &&
        lookUp(library, "eglInitialize", egl.initialize) && lookUp(library, "eglTerminate", egl.terminate) &&
        lookUp(library, "eglBindAPI", egl.bindApi) && lookUp(library, "eglChooseConfig", egl.chooseConfig) &&
        lookUp(library, "eglCreateContext", egl.createContext) &&
        lookUp(library, "eglDestroyContext", egl.destroyContext) &&
        lookUp(library, "eglMakeCurrent", egl.makeCurrent) &&
        lookUp(library, "eglGetCurrentContext", egl.getCurrentContext) &&
        lookUp(library, "eglReleaseThread", egl.releaseThread);
    if (!complete) {
        dlclose(library);
        return fail(std::string(kLibraryName) + " lacks EGL 1.4 functions");
    }
    // The platform extension is a client extension, asked of no display. Without
    // EGL_EXT_client_extensions the query fails, and so does the platform.
    const char* extensions = egl.queryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    const bool surfaceless =
        extensions != nullptr && std::strstr(extensions, "EGL_MESA_platform_surfaceless") != nullptr;
    // eglGetProcAddress may return an address even for a function that the driver does not
    // support, so the extension string is needed as well as this pointer.
    egl.getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(egl.getProcAddress("eglGetPlatformDisplayEXT"));
    if (!surfaceless || egl.getPlatformDisplay == nullptr) {
        // No driver behind glvnd (libegl-mesa0 missing) looks the same: no platform offered.
        egl.getError();
        return fail("no EGL driver offers the surfaceless platform, EGL_MESA_platform_surfaceless");
    }
    egl.loaded = true;
    return true;
}

// OpenGL rather than OpenGL ES is chosen per thread, and eglGetCurrentContext answers for the
// API chosen on the calling thread.
bool bindOpenGl() { return api().bindApi(EGL_OPENGL_API) == EGL_TRUE; }

// The process state gets the display only after every step has succeeded, so a display that is not
// null is initialised and has a configuration.
bool initialiseDisplay() {
    ProcessState& state = processState();
    if (state.eglDisplay != nullptr) return true;
    Api& egl = api();
    EGLDisplay display = egl.getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY) return fail(withError("the surfaceless EGL display could not be opened"));
    EGLint major = 0;
    EGLint minor = 0;
    if (egl.initialize(display, &major, &minor) != EGL_TRUE) {
        return fail(withError("the surfaceless EGL display could not be initialised"));
    }
    // The display is initialised from here on, so each failure below has to terminate it before
    // returning.
    if (!bindOpenGl()) {
        egl.terminate(display);
        return fail(withError("this EGL driver offers no desktop OpenGL"));
    }
    // No surface is ever made: any configuration that renders desktop OpenGL will do.
    const EGLint attributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_SURFACE_TYPE, 0, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    // The call also succeeds when nothing matches, with a count of 0, hence the second test.
    if (egl.chooseConfig(display, attributes, &config, 1, &count) != EGL_TRUE || count < 1) {
        egl.terminate(display);
        return fail(withError("no EGL configuration renders desktop OpenGL"));
    }
    state.eglDisplay = display;
    state.eglConfig = config;
    // Unlike the display and configuration, this stays set after shutdown().
    state.driverLoaded = true;
    return true;
}

}  // namespace

bool EglLibrary::acquire() {
    if (!load() || !initialiseDisplay()) return false;
    // Counted only on success, so each acquire() that returns true needs one release(), and a
    // failed one needs none.
    ++processState().eglUsers;
    return true;
}

void EglLibrary::release() {
    ProcessState& state = processState();
    // The count never drops below zero, so a surplus release() does nothing.
    if (state.eglUsers > 0) --state.eglUsers;
}

int EglLibrary::users() { return processState().eglUsers; }

const std::string& EglLibrary::failure() { return failureText(); }

bool EglLibrary::contextsAvailable() {
    ProcessState& state = processState();
    // A negative value means not yet asked. Both answers are kept, so a failure is not tried
    // again.
    if (state.eglContextsAvailable < 0) {
        // Has to be read before acquire(), which may open the display itself.
        const bool wasInitialised = state.eglDisplay != nullptr;
        bool available = false;
        if (acquire()) {
            void* context = createContext();
            available = context != nullptr;
            if (available) destroyContext(context);
            // Comes before shutdown(), which does nothing while a user is counted.
            release();
            // Asking sets nothing up for later: a display opened only for the question goes again.
            if (!wasInitialised) shutdown();
        }
        state.eglContextsAvailable = available ? 1 : 0;
    }
    return state.eglContextsAvailable == 1;
}

void* EglLibrary::createContext() {
    ProcessState& state = processState();
    Api& egl = api();
    // eglCreateContext makes a context for the API bound on the calling thread, and a thread
    // starts out with OpenGL ES.
    if (!bindOpenGl()) {
        fail(withError("this EGL driver offers no desktop OpenGL"));
        return nullptr;
    }
    const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION,
                                 kGlMajor,
                                 EGL_CONTEXT_MINOR_VERSION,
                                 kGlMinor,
                                 EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                 EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                 EGL_CONTEXT_OPENGL_FORWARD_COMPATIBLE,
                                 EGL_TRUE,
#ifdef KORVEL_GL_DEBUG
                                 EGL_CONTEXT_OPENGL_DEBUG,
                                 EGL_TRUE,
#endif
                                 EGL_NONE};
    // EGL_NO_CONTEXT here is the context to share with: the new one shares its objects with no
    // other.
    EGLContext context = egl.createContext(state.eglDisplay, state.eglConfig, EGL_NO_CONTEXT, attributes);
    if (context == EGL_NO_CONTEXT) {
        fail(withError("the EGL driver refused an OpenGL 3.3 core context"));
        return nullptr;
    }
    return context;
}

void EglLibrary::destroyContext(void* context) {
    if (context != nullptr) api().destroyContext(processState().eglDisplay, context);
}

bool EglLibrary::makeCurrent(void* context) {
    const ProcessState& state = processState();
    // Without a display no context can be current, so releasing succeeds and asking for a context
    // fails.
    if (state.eglDisplay == nullptr) return context == nullptr;
    if (!bindOpenGl()) return false;
    return api().makeCurrent(state.eglDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE,
                             context != nullptr ? context : EGL_NO_CONTEXT) == EGL_TRUE;
}

void* EglLibrary::currentContext() {
    // The order matters: bindOpenGl calls through the table, which is filled only once the library
    // is loaded.
    if (!api().loaded || processState().eglDisplay == nullptr || !bindOpenGl()) return nullptr;
    EGLContext context = api().getCurrentContext();
    return context == EGL_NO_CONTEXT ? nullptr : context;
}

void* EglLibrary::procAddress(const char* name) {
    return reinterpret_cast<void*>(api().getProcAddress(name));
}

void EglLibrary::shutdown() {
    ProcessState& state = processState();
    // With users left this does nothing, and it is not tried again when the last one is released:
    // shutdown() has to be called anew.
    if (state.eglDisplay == nullptr || state.eglUsers > 0) return;
    Api& egl = api();
    egl.terminate(state.eglDisplay);
    // The thread's own EGL state (the bound API, a released context) goes too.
    egl.releaseThread();
    // A null display makes the next acquire() open one again, while the library and its function
    // table stay loaded.
    state.eglDisplay = nullptr;
    state.eglConfig = nullptr;
}

}  // namespace korvel
