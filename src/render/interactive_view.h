#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "render/layer_source.h"
#include "render/overlay.h"
#include "render/scene_renderer.h"
#include "render/view_controller.h"

namespace korvel {

// What the interactive view starts with: the named view and the cut and edge state. The
// window's cut acts on every opaque mesh layer (see-through layers are context and stay whole).
struct InteractiveOptions {
    std::string view = "iso";
    ViewState state;
    // Given the camera as it is whenever V is pressed (to print or save it), if set.
    std::function<void(const View&)> onCameraKey;
    // Where Tab stops, in order: a cell of a layer, its centre and the radius about it that
    // holds its corners. Each stop is reported as a pick of that cell at its centre.
    struct Stop {
        std::size_t layer = 0;
        std::int64_t cell = -1;
        Vec3 centre{0.0f};
        float radius = 0.0f;
    };
    std::vector<Stop> worst;
    // The colour bars of the coloured layers, at the window's right edge in a strip of their
    // own (the scene is drawn in the rest), unless empty; `left` and `top` are not read.
    // std::invalid_argument, before any window opens, when the window is not wider.
    OverlayImage colorbar;
    // The status line's picture for its text (as ViewController::status words it, a line each),
    // asked for with the first frame and whenever the text changes, and shown at the window's
    // bottom left; an image with no pixels shows none. Unset: no status line.
    std::function<OverlayImage(const std::string&)> statusImage;
    // In line mode (L), each click's hit goes here instead of to the pick listener, with the end
    // of the line it gives (0 its start, 1 its end; the click after an end starts a new line).
    // What it returns is drawn in a layer of the window's own, over the scene's, until the next
    // line starts or L leaves line mode; nothing: no line is shown. Called on the window's
    // thread, between frames. Unset: L still toggles the mode, and clicks in it pick nothing.
    using LineEnd = std::function<std::optional<SceneLayer>(std::size_t layer, std::int64_t cell,
                                                            const Vec3& point, int end)>;
    LineEnd lineEnd;
};

// Shows a scene in a visible window of this size until it is closed (Escape or the window's
// close button): a turntable camera by default, the fly camera on F, the cut moved with keys.
// Keys are taken as events, so a tap shorter than a frame still counts. Each change of state
// prints one line through `report`.
// A click (a press and release of the left button that barely moved) picks what is under it;
// `picked` hears the layer, the cell (-1 where the layer does not say), the point hit and
// whether points rather than cells are being picked.
// Refused with std::invalid_argument before any window opens: a style no layer takes, an unknown
// view, a cut axis other than 0, 1 or 2, a size no window has, a stop outside the layers.
using PickListener =
    std::function<void(std::size_t layer, std::int64_t cell, const Vec3& point, bool points)>;
void runInteractiveView(int width, int height, const std::vector<SceneLayer>& layers,
                        InteractiveOptions options, const std::function<void(const std::string&)>& report,
                        const PickListener& picked = {});

}  // namespace korvel
