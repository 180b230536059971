/*
 * Opens GLFW at run time, fills a table with its function pointers and counts the windows that use
 * it. acquire() loads and initialises on first need and then adds a user, release() only lowers
 * the count, and shutdown() terminates GLFW when the count is zero. The table and the load result
 * live in a static here, the initialised flag and the count in ProcessState.
 */
#include "platform/glfw_library.h"

#include <dlfcn.h>

#include "platform/glfw.h"
#include "platform/process_state.h"

namespace korvel {

namespace {

constexpr const char* kLibraryName = "libglfw.so.3";

struct LoadedApi {
    GlfwApi api;
    bool tried = false;
    bool loaded = false;
    std::string failure;
};

// The library stays loaded once it is, like EGL's: GLFW's own exit handling runs in shutdown().
LoadedApi& loadedApi() {
    static LoadedApi instance;
    return instance;
}

// The folder of the library this code is in (the core), where a wheel puts its copy of GLFW.
std::string ownFolder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&loadedApi), &info) == 0 || info.dli_fname == nullptr) return {};
    std::string path = info.dli_fname;
    const auto slash = path.rfind('/');
    // Keeps the trailing slash: "/opt/korvel/core.so" gives "/opt/korvel/". A path without a slash
    // gives an empty string, and openLibrary() then skips the first attempt.
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

void* openLibrary() {
    const std::string folder = ownFolder();
    if (!folder.empty()) {
        if (void* library = dlopen((folder + kLibraryName).c_str(), RTLD_LAZY | RTLD_LOCAL)) return library;
    }
    return dlopen(kLibraryName, RTLD_LAZY | RTLD_LOCAL);
}

bool load() {
    LoadedApi& state = loadedApi();
    if (state.tried) return state.loaded;
    // Set before the attempt, so a failure is remembered too and later calls return the same
    // answer.
    state.tried = true;
    void* library = openLibrary();
    if (library == nullptr) {
        const char* reason = dlerror();
        state.failure = std::string(kLibraryName) + " could not be loaded" +
                        (reason != nullptr ? std::string(" (") + reason + ")" : std::string());
        return false;
    }
    // Filled as a local copy, so the table behind glfw() stays all null unless every name was
    // found.
    GlfwApi api;
    std::string missing;
#define KORVEL_GLFW_LOOK_UP(name)                                           \
    api.name = reinterpret_cast<decltype(api.name)>(dlsym(library, #name)); \
    if (api.name == nullptr && missing.empty()) missing = #name;
    KORVEL_GLFW_FUNCTIONS(KORVEL_GLFW_LOOK_UP)
#undef KORVEL_GLFW_LOOK_UP
    if (!missing.empty()) {
        dlclose(library);
        state.failure = std::string(kLibraryName) + " has no " + missing + " (GLFW 3.3 or later is needed)";
        return false;
    }
    state.api = api;
    state.loaded = true;
    return true;
}

}  // namespace

const GlfwApi& glfw() { return loadedApi().api; }

bool GlfwLibrary::acquire() {
    ProcessState& state = processState();
    if (!state.glfwInitialised) {
        if (!load()) return false;
        // A failed glfwInit leaves the flag unset: the next acquire() initialises again, while
        // load() answers from its first result.
        if (glfw().glfwInit() != GLFW_TRUE) return false;
        state.glfwInitialised = true;
        state.driverLoaded = true;
    }
    ++state.glfwUsers;
    return true;
}

void GlfwLibrary::release() {
    ProcessState& state = processState();
    if (state.glfwUsers > 0) --state.glfwUsers;
}

int GlfwLibrary::users() { return processState().glfwUsers; }

const std::string& GlfwLibrary::loadFailure() { return loadedApi().failure; }

bool GlfwLibrary::initialised() { return processState().glfwInitialised; }

void GlfwLibrary::shutdown() {
    ProcessState& state = processState();
    if (state.glfwInitialised && state.glfwUsers == 0) {
        glfw().glfwTerminate();
        state.glfwInitialised = false;
    }
}

}  // namespace korvel
