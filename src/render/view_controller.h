#pragma once

#include <string>

#include "base/geometry_types.h"

namespace korvel {

// What the interactive view shows besides the camera: the cut (on or off, its axis, where it
// lies as a fraction of the box along that axis, the side it keeps), the edges, which camera
// is in use, and whether the window should close.
struct ViewState {
    bool cut = false;
    int cutAxis = 0;
    float cutFraction = 0.5f;
    bool keepBelow = true;
    bool edges = false;
    bool flying = false;
    bool pickPoints = false;  // a click reports the corner nearest to it rather than the cell
    bool closing = false;
    int worstCount = 0;    // how many worst cells Tab steps through
    int worst = -1;        // the one shown, or -1 before the first Tab
    bool slices = false;   // whether there are slices for - and = to move
    int sliceMove = 0;     // the last move asked for: -1 or +1 steps
    bool volumes = false;  // whether there are volume layers for O to show or hide
    bool volumesShown = true;
    bool lineMode = false;  // clicks give a line's two ends rather than pick cells
};

// What a key press changed, for the frame loop to act on.
enum class ViewChange {
    None,
    Close,
    ResetCamera,
    Camera,
    Edges,
    Cut,
    PickMode,
    PrintCamera,
    Worst,
    Slice,
    Volume,
    LineMode
};

// The interactive view's keys as plain state changes, tested without a window: E edges, C the
// cut, X/Y/Z its axis, [ and ] move it a twentieth of the box, N its side, R resets the
// camera, F switches between the turntable and the fly camera, P between picking cells and
// points, V hands the camera out, Tab steps to the next of the worst cells (after the last, the
// first again; the turntable camera comes back for it), - and = move the slices back and on
// (the frame loop moves them: see slideWithin), O shows or hides the volume layers, L turns line
// mode on and off (clicks then give a line's ends), Escape closes.
class ViewController {
public:
    ViewController(ViewState initial, const BoundingBox& box);

    // Applies one key press (the platform's key codes). `report` receives the line to print
    // for it, or is left empty.
    ViewChange press(int key, std::string& report);
    const ViewState& state() const { return m_state; }
    // "cut on: keeping x < 0.25", with the cut's place in mesh units.
    std::string cutDescription() const;
    // What the window's status line says of the cut: "cut off", or cutDescription() when on.
    std::string cutStatus() const;
    // The whole status line, a line of text for each part: the cut's status, then, once Tab
    // has been pressed, which of the worst cells is shown ("worst cell 2 of 10").
    std::string status() const;
    // The cut's plane: a point on it and the normal pointing away from the side kept.
    void cutPlane(Vec3& origin, Vec3& normal) const;

    // How far one press of [ or ] moves the cut, as a part of the box.
    static constexpr float kCutStep = 0.05f;

private:
    ViewState m_state;
    BoundingBox m_box;
};

// The plane through `origin` with this normal, moved along the normal by `fraction` of the
// box's extent that way and kept within that extent: the new point on it.
Vec3 slideWithin(const BoundingBox& box, const Vec3& origin, const Vec3& normal, float fraction);
// "x = 0.55" for a plane across an axis, "through (1, 2, 3)" for any other.
std::string planeDescription(const Vec3& origin, const Vec3& normal);

// One line a key in the interactive view, as the command line lists them.
extern const char* const kInteractiveKeys;

}  // namespace korvel
