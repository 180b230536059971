#pragma once

// The one place that decides how OpenGL and GLFW are included: the generated loader first,
// and GLFW told not to pull in a GL header of its own.
#include <glad/glad.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
