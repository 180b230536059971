/*
 * Turns key presses into changes of a small view state and words that state for the console and
 * status line. A press updates the state and returns which kind of change it was; the caller then
 * reads the state, or asks for the cut's plane, and does the drawing and camera work itself. The
 * cut is stored as an axis, a side and a fraction of the box, and its plane is worked out afresh
 * at each request. Two free functions slide and describe planes of any direction without touching
 * that state.
 */
#include "render/view_controller.h"

#include <algorithm>
#include <sstream>

#include "base/rules.h"
#include "platform/keys.h"

namespace korvel {

// Adjacent literals join into one string, with no newline after the last. The text is written by
// hand, so a key changed in press() has to be changed here too.
const char* const kInteractiveKeys =
    "  left drag             turn the mesh about its vertical axis, and tilt it\n"
    "  right or shift drag   pan\n"
    "  wheel                 zoom\n"
    "  R                     back to the first view\n"
    "  F                     fly camera (mouse looks, W/A/S/D fly) or back to the turntable\n"
    "  E                     edges on or off\n"
    "  C                     cut on or off\n"
    "  X / Y / Z             cut across x, y or z\n"
    "  [ / ]                 move the cut by a twentieth of the mesh\n"
    "  N                     keep the other side of the cut\n"
    "  click                 pick a cell: its id, region, quality and values are printed\n"
    "  P                     pick cells or points (the corner nearest the click)\n"
    "  L                     line mode: two clicks give a line's ends; it is drawn and its values printed\n"
    "  V                     print the camera (and save it, when asked to)\n"
    "  Tab                   centre the next of the worst cells (opened with --worst N) and print it\n"
    "  - / =                 move the slices (opened with --slice) by a twentieth of the mesh\n"
    "  O                     show or hide the volume (opened with --volume FIELD, or a Scene's volume= layers)\n"
    "  Escape                close the window";

ViewController::ViewController(ViewState initial, const BoundingBox& box) : m_state(initial), m_box(box) {}

// Cases that alter the cut break out to the shared ending, which reports the new cut; the others
// return directly. Clearing the report first means keys without a message leave no text from an
// earlier press.
ViewChange ViewController::press(int key, std::string& report) {
    report.clear();
    switch (key) {
        case keys::kEscape:
            m_state.closing = true;
            return ViewChange::Close;
        // Of the state, only the flying flag is reset: the cut, edges and picking mode stay as
        // they are.
        case keys::kR:
            m_state.flying = false;
            report = "view reset";
            return ViewChange::ResetCamera;
        case keys::kF:
            m_state.flying = !m_state.flying;
            report = m_state.flying ? "fly camera" : "turntable camera";
            return ViewChange::Camera;
        case keys::kE:
            m_state.edges = !m_state.edges;
            report = std::string("edges ") + (m_state.edges ? "on" : "off");
            return ViewChange::Edges;
        case keys::kP:
            m_state.pickPoints = !m_state.pickPoints;
            report = m_state.pickPoints ? "picking points" : "picking cells";
            return ViewChange::PickMode;
        case keys::kV:
            return ViewChange::PrintCamera;
        case keys::kL:
            m_state.lineMode = !m_state.lineMode;
            report = m_state.lineMode ? "line mode on: click the line's two ends" : "line mode off";
            return ViewChange::LineMode;
        case keys::kMinus:
        case keys::kEqual:
            // None can come with a message, so the report has to be looked at even when nothing
            // changed.
            if (!m_state.slices) {
                report = "no slice to move: open the window with --slice x=0.5 (slice=)";
                return ViewChange::None;
            }
            // Holds the direction of the latest press, not a running total, so each Slice change
            // has to be acted on before the next press overwrites it.
            m_state.sliceMove = key == keys::kEqual ? 1 : -1;
            return ViewChange::Slice;
        case keys::kO:
            if (!m_state.volumes) {
                report = "no volume to show: open the window with --volume FIELD (volume= in Python)";
                return ViewChange::None;
            }
            m_state.volumesShown = !m_state.volumesShown;
            report = std::string("volume ") + (m_state.volumesShown ? "on" : "off");
            return ViewChange::Volume;
        case keys::kTab: {
            if (m_state.worstCount <= 0) {
                report = "no worst cells to step through: open the window with --worst N (worst=N)";
                return ViewChange::None;
            }
            // Starting from -1, a count of 3 gives 0, 1, 2, then 0 again. The check above keeps
            // the modulo from dividing by zero.
            m_state.worst = (m_state.worst + 1) % m_state.worstCount;
            m_state.flying = false;
            std::ostringstream text;
            text << "worst cell " << m_state.worst + 1 << " of " << m_state.worstCount;
            report = text.str();
            return ViewChange::Worst;
        }
        case keys::kC:
            m_state.cut = !m_state.cut;
            break;
        case keys::kX:
        case keys::kY:
        case keys::kZ:
            // Relies on the codes of X, Y and Z being consecutive, giving axes 0, 1 and 2.
            m_state.cutAxis = key - keys::kX;
            m_state.cut = true;
            break;
        case keys::kLeftBracket:
        case keys::kRightBracket:
            m_state.cutFraction += key == keys::kRightBracket ? kCutStep : -kCutStep;
            // Stops at the box's faces: 0.98 plus a step of 0.05 becomes 1, and the next step back
            // gives 0.95.
            m_state.cutFraction = std::min(std::max(m_state.cutFraction, 0.0f), 1.0f);
            m_state.cut = true;
            break;
        case keys::kN:
            m_state.keepBelow = !m_state.keepBelow;
            m_state.cut = true;
            break;
        default:
            return ViewChange::None;
    }
    report = cutDescription();
    return ViewChange::Cut;
}

void ViewController::cutPlane(Vec3& origin, Vec3& normal) const {
    axisCutPlane({m_state.cutAxis, m_state.keepBelow, m_state.cutFraction}, m_box, origin, normal);
}

Vec3 slideWithin(const BoundingBox& box, const Vec3& origin, const Vec3& normal, float fraction) {
    const float length = glm::length(normal);
    // Written as a negated test so that a NaN length is caught along with zero, before the
    // division.
    if (!(length > 0.0f)) return origin;
    const Vec3 unit = normal / length;
    // The box's corners reach from `low` to `high` along the normal.
    const Vec3 lowCorner = glm::min(box.min * unit, box.max * unit);
    // Taking the larger product on each axis and summing gives the farthest corner's reach without
    // visiting all eight. For a box from (0, 0, 0) to (2, 1, 1) and unit (-1, 0, 0), low is -2 and
    // high is 0.
    const Vec3 highCorner = glm::max(box.min * unit, box.max * unit);
    const float low = lowCorner.x + lowCorner.y + lowCorner.z;
    const float high = highCorner.x + highCorner.y + highCorner.z;
    const float at = glm::dot(unit, origin);
    // With an extent of 0 to 10, a plane at 9.8 and fraction 0.05, 10.3 is held to 10, so the
    // point moves by 0.2. A plane that starts outside the extent is brought back to its edge.
    const float to = std::min(std::max(at + fraction * (high - low), low), high);
    return origin + (to - at) * unit;
}

std::string planeDescription(const Vec3& origin, const Vec3& normal) {
    std::ostringstream text;
    for (int axis = 0; axis < 3; ++axis) {
        // The zeros are compared exactly, so a slightly tilted normal gets the point form; the
        // normal's sign does not matter.
        if (normal[axis] != 0.0f && normal[(axis + 1) % 3] == 0.0f && normal[(axis + 2) % 3] == 0.0f) {
            text << "xyz"[axis] << " = " << origin[axis];
            return text.str();
        }
    }
    text << "through (" << origin.x << ", " << origin.y << ", " << origin.z << ")";
    return text.str();
}

std::string ViewController::cutStatus() const { return m_state.cut ? cutDescription() : "cut off"; }

std::string ViewController::status() const {
    if (m_state.worst < 0 || m_state.worstCount <= 0) return cutStatus();
    return cutStatus() + "\nworst cell " + std::to_string(m_state.worst + 1) + " of " +
           std::to_string(m_state.worstCount);
}

// Names the side and place even when the cut is off, so that C reports what it would keep;
// cutStatus() shortens that case.
std::string ViewController::cutDescription() const {
    Vec3 origin;
    Vec3 normal;
    cutPlane(origin, normal);
    std::ostringstream text;
    text << "cut " << (m_state.cut ? "on" : "off") << ": keeping "
         << "xyz"[m_state.cutAxis] << (m_state.keepBelow ? " < " : " > ") << origin[m_state.cutAxis];
    return text.str();
}

}  // namespace korvel
