#pragma once

// GLFW for the platform's own files only: the loader first, and GLFW told not to pull in a
// GL header of its own. Nothing above this layer sees GLFW.
//
// The header gives GLFW's types and constants; its functions are looked up at run time
// (GlfwLibrary::acquire() opens libglfw.so.3), so that nothing links against GLFW and the
// module imports, and draws through EGL, on machines that have none. Call them through
// glfw(), which holds every function this layer uses, once acquire() has succeeded.
#include "platform/gl.h"
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

// One function a line (the list is kept by hand, so clang-format leaves its layout alone).
// clang-format off
#define KORVEL_GLFW_FUNCTIONS(X) \
    X(glfwInit) \
    X(glfwTerminate) \
    X(glfwGetProcAddress) \
    X(glfwMakeContextCurrent) \
    X(glfwGetCurrentContext) \
    X(glfwDefaultWindowHints) \
    X(glfwWindowHint) \
    X(glfwCreateWindow) \
    X(glfwDestroyWindow) \
    X(glfwSetFramebufferSizeCallback) \
    X(glfwSetInputMode) \
    X(glfwWindowShouldClose) \
    X(glfwSetWindowShouldClose) \
    X(glfwSwapBuffers) \
    X(glfwPollEvents) \
    X(glfwGetKey) \
    X(glfwGetCursorPos) \
    X(glfwGetFramebufferSize) \
    X(glfwSetWindowSize) \
    X(glfwGetWindowUserPointer) \
    X(glfwSetWindowUserPointer) \
    X(glfwSetKeyCallback) \
    X(glfwSetMouseButtonCallback) \
    X(glfwSetCursorPosCallback) \
    X(glfwSetScrollCallback)
// clang-format on

namespace korvel {

struct GlfwApi {
#define KORVEL_GLFW_POINTER(name) decltype(&::name) name = nullptr;
    KORVEL_GLFW_FUNCTIONS(KORVEL_GLFW_POINTER)
#undef KORVEL_GLFW_POINTER
};

// GLFW's functions; every pointer is set once GlfwLibrary::acquire() has succeeded.
const GlfwApi& glfw();

}  // namespace korvel
