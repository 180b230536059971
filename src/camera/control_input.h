#pragma once

#include <array>

namespace korvel {

// What the camera controls read in one frame: the clock, the cursor and the keys that
// matter. The window fills it from its window system; tests fill it by hand, so the camera
// arithmetic never needs a window.
struct ControlInput {
    float time = 0.0f;  // the process clock's seconds, narrowed to float
    double cursorX = 0.0;
    double cursorY = 0.0;
    bool forward = false;          // W
    bool backward = false;         // S
    bool right = false;            // D
    bool left = false;             // A
    std::array<bool, 6> digit{};   // main-row 0..5
    std::array<bool, 6> keypad{};  // keypad 0..5
    bool orbitToggle = false;      // R
};

}  // namespace korvel
