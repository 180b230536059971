#include "render/control_input_reader.h"

#include "platform/keys.h"
#include "platform/process_state.h"

namespace korvel {

ControlInput readControlInput(const PlatformWindow& window) {
    const auto down = [&window](int key) { return window.keyDown(key); };
    ControlInput input;
    input.time = static_cast<float>(processSeconds());
    window.cursorPosition(input.cursorX, input.cursorY);
    input.forward = down(keys::kW);
    input.backward = down(keys::kS);
    input.right = down(keys::kD);
    input.left = down(keys::kA);
    for (int i = 0; i < 6; ++i) {
        input.digit[i] = down(keys::k0 + i);
        input.keypad[i] = down(keys::kKeypad0 + i);
    }
    input.orbitToggle = down(keys::kR);
    return input;
}

}  // namespace korvel
