#pragma once

// GLFW for the platform's own files only: the loader first, and GLFW told not to pull in a
// GL header of its own. Nothing above this layer sees GLFW.
#include "platform/gl.h"
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
