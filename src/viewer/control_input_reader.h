#pragma once

#include "camera/control_input.h"

struct GLFWwindow;

namespace korvel {

// Polls GLFW once for everything the camera controls read in a frame.
ControlInput readControlInput(GLFWwindow* window);

}  // namespace korvel
