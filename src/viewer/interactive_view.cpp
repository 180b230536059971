/*
 * Runs the interactive window's frame loop. Window callbacks only collect input in an Events
 * object; once a frame the loop drains the keys in order, rebuilds the cut if one of them changed
 * it, moves the active camera, then renders and presents. The turntable view and the fly camera
 * exist side by side, and `flying` picks which one takes input and supplies the view. The options
 * are the function's own copy and hold the current cut and edge state.
 */
#include "viewer/interactive_view.h"

#include <cmath>
#include <deque>
#include <sstream>

#include "camera/camera.h"
#include "camera/turntable.h"
#include "gl/gl.h"
#include "viewer/control_input_reader.h"

namespace korvel {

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
    "  Escape                close the window";

namespace {

// How far one press of [ or ] moves the cut, as a part of the box.
constexpr float kCutStep = 0.05f;

// What the window's events add up to between frames.
struct Events final : InputListener {
    std::deque<int> keys;
    bool leftDown = false;
    bool rightDown = false;
    bool shift = false;
    double cursorX = 0.0;
    double cursorY = 0.0;
    // Cursor travel with a button held, summed since the last frame; the loop sets it back to zero
    // after use.
    double dragX = 0.0;
    double dragY = 0.0;
    bool panning = false;
    double scroll = 0.0;

    void keyPressed(int key, int mods) override {
        shift = (mods & GLFW_MOD_SHIFT) != 0;
        keys.push_back(key);
    }
    void buttonChanged(int button, bool pressed, int mods) override {
        shift = (mods & GLFW_MOD_SHIFT) != 0;
        if (button == GLFW_MOUSE_BUTTON_LEFT) leftDown = pressed;
        if (button == GLFW_MOUSE_BUTTON_RIGHT) rightDown = pressed;
    }
    void cursorMoved(double x, double y) override {
        if (leftDown || rightDown) {
            dragX += x - cursorX;
            dragY += y - cursorY;
            // The latest movement decides for the whole frame's sum whether it pans or rotates.
            panning = rightDown || shift;
        }
        // The position is followed with no button down too, so a drag starts from where the button
        // was pressed instead of jumping.
        cursorX = x;
        cursorY = y;
    }
    void scrolled(double steps) override { scroll += steps; }
};

// A point with one non-finite coordinate is left out on all three axes. Without any finite point
// the box is empty at the origin, so cut positions stay finite.
BoundingBox finiteBox(ArrayView<Position> positions) {
    BoundingBox box{Vec3(0.0f), Vec3(0.0f)};
    bool first = true;
    for (const Position& p : positions) {
        const Vec3 v = toVec3(p);
        if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z)) continue;
        box.min = first ? v : glm::min(box.min, v);
        box.max = first ? v : glm::max(box.max, v);
        first = false;
    }
    return box;
}

}  // namespace

void runInteractiveView(Window& window, ArrayView<Position> positions, ArrayView<Cell> cells, ValueSource source,
                        ArrayView<float> values, InteractiveOptions options,
                        const std::function<void(const std::string&)>& report) {
    PlatformWindow& platform = window.platform();
    SceneRenderer renderer(window.context(), window.width(), window.height());
    renderer.setStyle(options.style);
    const BoundingBox box = finiteBox(positions);

    const auto cutText = [&] {
        std::ostringstream text;
        // With a box from 2 to 10 on the cut axis and a fraction of 0.25, the cut lies at 2 + 0.25
        // * 8 = 4.
        const float value = box.min[options.cutAxis] + options.cutFraction * (box.max[options.cutAxis] - box.min[options.cutAxis]);
        text << "cut " << (options.cut ? "on" : "off") << ": keeping " << "xyz"[options.cutAxis]
             << (options.keepBelow ? " < " : " > ") << value;
        return text.str();
    };
    renderer.setMesh(positions, cells, source, values);
    // Brings the renderer's surface in line with the cut options. Passing false to setCut keeps
    // the framing on the whole mesh, so moving the cut does not shift the depth range or the view.
    const auto load = [&] {
        if (!options.cut) {
            renderer.setCut(nullptr, false);
            return;
        }
        // The plane is perpendicular to the cut axis, so only that coordinate of the origin places
        // it; the box centre merely fills the other two.
        Vec3 origin = (box.min + box.max) * 0.5f;
        origin[options.cutAxis] = box.min[options.cutAxis] + options.cutFraction * (box.max[options.cutAxis] - box.min[options.cutAxis]);
        Vec3 normal(0.0f);
        // Reversing the normal swaps which side counts as below, so the same cell test serves both
        // choices of side.
        normal[options.cutAxis] = options.keepBelow ? 1.0f : -1.0f;
        const std::vector<std::uint8_t> keep = cellsBelowPlane(positions, cells, origin, normal);
        renderer.setCut(keep.data(), false);
    };
    // Must follow setMesh, since setCut works on the mesh stored there.
    load();

    Vec3 direction;
    Vec3 up;
    namedDirection(options.view, direction, up);
    // The framing points are those of the whole surface even when the view starts with a cut, so
    // turning the cut off later still fits the window.
    Turntable turntable(fitView(renderer.framingPoints(), direction, up, renderer.aspect()));
    Camera fly(renderer.aspect());
    bool flying = false;

    Events events;
    platform.listen(&events);
    platform.captureCursor(false);
    // Without this starting position, the first movement would be measured from (0, 0).
    platform.cursorPosition(events.cursorX, events.cursorY);

    while (!platform.shouldClose()) {
        bool reload = false;
        // Several presses in one frame are all applied here, but lead to a single rebuild and one
        // report of the cut.
        while (!events.keys.empty()) {
            const int key = events.keys.front();
            events.keys.pop_front();
            switch (key) {
            case GLFW_KEY_ESCAPE:
                // This only marks the window; the current frame is still finished before the loop
                // ends.
                platform.setShouldClose();
                break;
            case GLFW_KEY_R:
                turntable.reset();
                flying = false;
                report("view reset");
                break;
            case GLFW_KEY_F: {
                flying = !flying;
                // The fly camera takes off from the turntable's current view. The turntable itself
                // is left alone while flying, so switching back returns to where it stood.
                const View v = turntable.view();
                fly.setLookAt(v.eye, v.target, Vec3(0.0f, 0.0f, 1.0f));
                platform.captureCursor(flying);
                report(flying ? "fly camera" : "turntable camera");
                break;
            }
            case GLFW_KEY_E: {
                SceneStyle style = options.style;
                style.edges = options.style.edges = !options.style.edges;
                renderer.setStyle(style);
                report(std::string("edges ") + (style.edges ? "on" : "off"));
                break;
            }
            case GLFW_KEY_C:
                options.cut = !options.cut;
                reload = true;
                break;
            case GLFW_KEY_X:
            case GLFW_KEY_Y:
            case GLFW_KEY_Z:
                // GLFW's codes for X, Y and Z are consecutive, so the difference is the axis 0, 1
                // or 2.
                options.cutAxis = key - GLFW_KEY_X;
                options.cut = true;
                reload = true;
                break;
            case GLFW_KEY_LEFT_BRACKET:
            case GLFW_KEY_RIGHT_BRACKET:
                options.cutFraction += key == GLFW_KEY_RIGHT_BRACKET ? kCutStep : -kCutStep;
                // Keeps the cut inside the box: 0.98 plus a step gives 1.03, which becomes 1.
                options.cutFraction = std::min(std::max(options.cutFraction, 0.0f), 1.0f);
                options.cut = true;
                reload = true;
                break;
            case GLFW_KEY_N:
                options.keepBelow = !options.keepBelow;
                options.cut = true;
                reload = true;
                break;
            default:
                break;
            }
        }
        if (reload) {
            load();
            report(cutText());
        }
        if (flying) {
            // Flying depends on keys being held, so it polls their state instead of using the
            // queued presses.
            ControlInput input = readControlInput(platform);
            fly.processInput(input);
        } else {
            if (events.dragX != 0.0 || events.dragY != 0.0) {
                if (events.panning) {
                    turntable.pan(static_cast<float>(events.dragX), static_cast<float>(events.dragY), window.height());
                } else {
                    turntable.rotate(static_cast<float>(events.dragX), static_cast<float>(events.dragY));
                }
            }
            if (events.scroll != 0.0) turntable.zoom(static_cast<float>(events.scroll));
        }
        // Cleared in fly mode as well, or movement gathered while flying would swing the turntable
        // on return.
        events.dragX = events.dragY = events.scroll = 0.0;

        if (flying) {
            // Starting from the turntable's view keeps whatever else a View carries besides eye,
            // target and up.
            View v = turntable.view();
            v.eye = fly.getPosition();
            v.target = fly.getPosition() + fly.front();
            v.up = fly.up();
            renderer.setView(v);
        } else {
            renderer.setView(turntable.view());
        }
        renderer.render();
        // Asked anew each frame, because the framebuffer changes with a resize and can differ from
        // the window's size on high-density displays.
        int framebufferWidth = 0;
        int framebufferHeight = 0;
        platform.framebufferSize(framebufferWidth, framebufferHeight);
        {
            const CurrentContext current(*window.context());
            renderer.present(framebufferWidth, framebufferHeight);
            platform.endFrame();
        }
    }
    // The listener is a local object, so the window must let go of it before this function
    // returns.
    platform.listen(nullptr);
}

}  // namespace korvel
