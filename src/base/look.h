#pragma once

#include <array>

// How pictures look unless asked otherwise: the one place these defaults live. The Python
// package reads them from korvel._native.
namespace korvel::look {

constexpr int kDefaultWidth = 800;
constexpr int kDefaultHeight = 600;
constexpr std::array<float, 4> kBackground{0.1f, 0.1f, 0.1f, 1.0f};
constexpr std::array<float, 3> kSurfaceColor{0.78f, 0.80f, 0.84f};
constexpr std::array<float, 3> kEdgeColor{0.08f, 0.08f, 0.10f};
constexpr float kEdgeWidth = 1.0f;  // pixels
// Values that are not a number (a field's gaps) are drawn in this grey.
constexpr std::array<float, 3> kNanColor{0.55f, 0.55f, 0.55f};
// Chosen cells without a colour of their own stand out in this; the rest of the mesh around
// them is a faint see-through hull of this opacity.
constexpr std::array<float, 3> kHighlightColor{0.96f, 0.55f, 0.16f};
constexpr float kContextOpacity = 0.15f;
// A focus on one cell shows the cells around it shrunk by this factor and see-through, so
// that the cell shows between them.
constexpr float kFocusShrink = 0.6f;
constexpr float kFocusOpacity = 0.15f;

}  // namespace korvel::look
