#pragma once

#include "camera/control_input.h"
#include "platform/platform_window.h"

namespace korvel {

// Polls the window once for everything the camera controls read in a frame.
ControlInput readControlInput(const PlatformWindow& window);

}  // namespace korvel
