/*
 * Initialises GLFW on demand and counts its users in process-wide variables.
 */
#include "viewer/glfw_library.h"

#include "viewer/gl.h"

namespace korvel {

namespace {
int g_users = 0;
bool g_initialised = false;
}  // namespace

bool GlfwLibrary::acquire() {
    if (!g_initialised) {
        // Failure returns before the count rises, so the caller owes no release() and a later
        // acquire() tries again.
        if (glfwInit() != GLFW_TRUE) return false;
        g_initialised = true;
    }
    ++g_users;
    return true;
}

void GlfwLibrary::release() {
    if (g_users > 0) --g_users;
}

int GlfwLibrary::users() { return g_users; }

void GlfwLibrary::shutdown() {
    if (g_initialised && g_users == 0) {
        glfwTerminate();
        g_initialised = false;
    }
}

}  // namespace korvel
