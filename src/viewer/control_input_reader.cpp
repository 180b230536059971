/*
 * Takes one snapshot of clock, cursor and held keys for the camera code to work from.
 */
#include "viewer/control_input_reader.h"

#include "gl/gl.h"
#include "gl/process_state.h"

namespace korvel {

ControlInput readControlInput(const PlatformWindow& window) {
    const auto down = [&window](int key) { return window.keyDown(key); };
    ControlInput input;
    input.time = static_cast<float>(processSeconds());
    window.cursorPosition(input.cursorX, input.cursorY);
    input.forward = down(GLFW_KEY_W);
    input.backward = down(GLFW_KEY_S);
    input.right = down(GLFW_KEY_D);
    input.left = down(GLFW_KEY_A);
    // GLFW numbers digit keys consecutively in both blocks, so i = 3 reads GLFW_KEY_3 and
    // GLFW_KEY_KP_3.
    for (int i = 0; i < 6; ++i) {
        input.digit[i] = down(GLFW_KEY_0 + i);
        input.keypad[i] = down(GLFW_KEY_KP_0 + i);
    }
    input.orbitToggle = down(GLFW_KEY_R);
    return input;
}

}  // namespace korvel
