#include "platform/glfw_library.h"

#include "platform/glfw.h"
#include "platform/process_state.h"

namespace korvel {

bool GlfwLibrary::acquire() {
    ProcessState& state = processState();
    if (!state.glfwInitialised) {
        if (glfwInit() != GLFW_TRUE) return false;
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

bool GlfwLibrary::initialised() { return processState().glfwInitialised; }

void GlfwLibrary::shutdown() {
    ProcessState& state = processState();
    if (state.glfwInitialised && state.glfwUsers == 0) {
        glfwTerminate();
        state.glfwInitialised = false;
    }
}

}  // namespace korvel
