#pragma once

#include <functional>
#include <string>
#include <vector>

#include "viewer/scene_renderer.h"
#include "viewer/window.h"

namespace korvel {

// What the interactive view starts with.
struct InteractiveOptions {
    SceneStyle style;
    std::string view = "iso";
    // The cut: on or off, its axis (0, 1, 2), where it lies as a fraction of the box along
    // that axis, and which side it keeps (true: the side below the plane).
    bool cut = false;
    int cutAxis = 0;
    float cutFraction = 0.5f;
    bool keepBelow = true;
};

// One line a key in the interactive view, as the command line lists them.
extern const char* const kInteractiveKeys;

// Shows a mesh in a visible window until it is closed (Escape or the window's close button):
// a turntable camera by default, the fly camera on F, the cut moved with keys. Keys are
// taken as events, so a tap shorter than a frame still counts. Each change of state prints one
// line through `report`.
void runInteractiveView(Window& window, ArrayView<Position> positions, ArrayView<Cell> cells, ValueSource source,
                        ArrayView<float> values, InteractiveOptions options,
                        const std::function<void(const std::string&)>& report);

}  // namespace korvel
