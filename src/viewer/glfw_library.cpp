#include "viewer/glfw_library.h"

#include "viewer/gl.h"

namespace korvel {

namespace {
int g_users = 0;
}

bool GlfwLibrary::acquire() {
    if (g_users == 0 && glfwInit() != GLFW_TRUE) return false;
    ++g_users;
    return true;
}

void GlfwLibrary::release() {
    if (g_users == 0) return;
    if (--g_users == 0) glfwTerminate();
}

int GlfwLibrary::users() { return g_users; }

}  // namespace korvel
