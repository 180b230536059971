#include "render/interactive_view.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#include "base/rules.h"
#include "camera/camera.h"
#include "camera/turntable.h"
#include "mesh/level_sets.h"
#include "mesh/surface.h"
#include "platform/keys.h"
#include "platform/platform_window.h"
#include "platform/process_state.h"
#include "render/control_input_reader.h"

namespace korvel {

namespace {

// A press and release that moved the cursor less than this many pixels is a click, not a drag.
constexpr double kClickTravel = 4.0;

// What the window's events add up to between frames.
struct Events final : InputListener {
    std::deque<int> keys;
    bool leftDown = false;
    bool rightDown = false;
    bool shift = false;
    double cursorX = 0.0;
    double cursorY = 0.0;
    double dragX = 0.0;
    double dragY = 0.0;
    bool panning = false;
    double scroll = 0.0;
    // Where the left button went down, how far the cursor went since, and the clicks so far,
    // each with the number of keys pressed before it: a slow frame may gather a click and a key
    // that changes what a click does (P), and they are taken in the order they came.
    struct Click {
        double x;
        double y;
        std::size_t keysBefore;
    };
    double pressX = 0.0;
    double pressY = 0.0;
    double travel = 0.0;
    std::deque<Click> clicks;
    std::size_t keysPressed = 0;

    void keyPressed(int key, int mods) override {
        shift = (mods & modifiers::kShift) != 0;
        keys.push_back(key);
        ++keysPressed;
    }
    void buttonChanged(int button, bool pressed, int mods) override {
        shift = (mods & modifiers::kShift) != 0;
        if (button == buttons::kLeft) {
            if (pressed) {
                pressX = cursorX;
                pressY = cursorY;
                travel = 0.0;
            } else if (leftDown && travel < kClickTravel) {
                clicks.push_back({cursorX, cursorY, keysPressed});
            }
            leftDown = pressed;
        }
        if (button == buttons::kRight) rightDown = pressed;
    }
    void cursorMoved(double x, double y) override {
        if (leftDown || rightDown) {
            travel += std::abs(x - cursorX) + std::abs(y - cursorY);
            dragX += x - cursorX;
            dragY += y - cursorY;
            panning = rightDown || shift;
        }
        cursorX = x;
        cursorY = y;
    }
    void scrolled(double steps) override { scroll += steps; }
};

void appendSoup(TriangleSoup& into, TriangleSoup&& more) {
    into.positions.insert(into.positions.end(), more.positions.begin(), more.positions.end());
    into.values.insert(into.values.end(), more.values.begin(), more.values.end());
    into.cellOfTriangle.insert(into.cellOfTriangle.end(), more.cellOfTriangle.begin(),
                               more.cellOfTriangle.end());
}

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

void runInteractiveView(int width, int height, const std::vector<SceneLayer>& layers,
                        InteractiveOptions options, const std::function<void(const std::string&)>& report,
                        const PickListener& picked) {
    Vec3 direction;
    Vec3 up;
    namedDirection(options.view, direction, up);  // refused before any window opens
    for (const SceneLayer& shown : layers) checkStyle(shown.style);
    if (options.state.cutAxis < 0 || options.state.cutAxis > 2)
        throw std::invalid_argument("cut_axis is 0, 1 or 2");
    checkWindowSize(width, height);
    for (const InteractiveOptions::Stop& stop : options.worst) {
        if (stop.layer >= layers.size())
            throw std::invalid_argument("a worst cell's layer is not in the scene");
        if (!std::isfinite(stop.radius) || stop.radius < 0.0f)
            throw std::invalid_argument("a worst cell's radius is finite and not negative");
    }
    // The scene is drawn beside the colour bar, never under it, as in pictures.
    const int sceneWidth = width - options.colorbar.width;
    if (sceneWidth < 1) throw std::invalid_argument("the window is too narrow for its colour bar");
    const std::unique_ptr<PlatformWindow> platform = PlatformWindow::open(width, height, true);
    const std::shared_ptr<GlContext> context = platform->context();
    struct Registration {
        const std::shared_ptr<GlContext>& context;
        explicit Registration(const std::shared_ptr<GlContext>& c) : context(c) {
            processState().addWindow(
                context, [] {}, false);
        }
        ~Registration() {
            processState().removeWindow(context->native());
            context->release();
        }
    } registration(context);

    SceneRenderer renderer(context, sceneWidth, height);
    BoundingBox box{Vec3(0.0f), Vec3(0.0f)};
    bool anyBox = false;
    std::vector<std::size_t> cutLayers;
    for (const SceneLayer& shown : layers) {
        const std::size_t index = renderer.addLayer();
        renderer.layer(index).setStyle(shown.style);
        // Framed by the whole mesh, so that moving the cut never moves the camera.
        showSource(renderer, index, shown.source, false);
        const auto* mesh = shown.source.as<MeshCells>();
        if (mesh == nullptr) continue;
        if (shown.style.opaque()) cutLayers.push_back(index);
        const BoundingBox layerBox = finiteBox(mesh->positions.view);
        box =
            anyBox ? BoundingBox{glm::min(box.min, layerBox.min), glm::max(box.max, layerBox.max)} : layerBox;
        anyBox = true;
    }
    options.state.edges = !layers.empty() && layers.front().style.edges;
    options.state.worstCount = static_cast<int>(options.worst.size());
    // The slices' own planes, moved by the keys within the box of the mesh they cut.
    std::vector<std::vector<std::array<Vec3, 2>>> slicePlanes(layers.size());
    std::vector<BoundingBox> sliceBoxes(layers.size());
    for (std::size_t i = 0; i < layers.size(); ++i) {
        const auto* slices = layers[i].source.as<Slices>();
        if (slices == nullptr) continue;
        slicePlanes[i] = slices->planes;
        sliceBoxes[i] = finiteBox(slices->positions.view);
        options.state.slices = true;
    }
    for (std::size_t i = 0; i < renderer.layerCount(); ++i)
        options.state.volumes = options.state.volumes || renderer.layer(i).volume() != nullptr;
    ViewController controller(options.state, box);

    // The line that line mode draws, in a layer after the scene's, hidden while there is none.
    // Its source is held here: the renderer reads a source's arrays for as long as it shows it.
    const std::size_t lineLayer = renderer.addLayer();
    std::optional<SceneLayer> lineShown;
    int lineEnds = 0;  // the ends given since line mode came on
    const auto hideLine = [&] {
        LayerStyle hidden = renderer.layer(lineLayer).style();
        hidden.visible = false;
        renderer.layer(lineLayer).setStyle(hidden);
    };
    hideLine();
    const auto showLine = [&](std::optional<SceneLayer> shown) {
        hideLine();
        if (!shown) return;
        checkStyle(shown->style);
        lineShown.emplace(std::move(*shown));
        showSource(renderer, lineLayer, lineShown->source, false);
        renderer.layer(lineLayer).setStyle(lineShown->style);
    };

    const auto applyCut = [&] {
        std::vector<std::uint8_t> keep;
        Vec3 origin;
        Vec3 normal;
        controller.cutPlane(origin, normal);
        for (const std::size_t index : cutLayers) {
            const MeshCells& source = *layers[index].source.as<MeshCells>();
            Layer& layer = renderer.layer(index);
            if (!controller.state().cut) {
                layer.setKeep(source.keep.empty() ? nullptr : source.keep.data(), false);
                continue;
            }
            keep = cellsBelowPlane(source.positions.view, source.cells.view, origin, normal);
            if (!source.keep.empty()) {
                for (std::size_t i = 0; i < keep.size(); ++i) keep[i] = keep[i] && source.keep.view[i];
            }
            layer.setKeep(keep.data(), false);
        }
    };
    if (controller.state().cut) applyCut();
    const auto applyEdges = [&] {
        for (std::size_t i = 0; i < layers.size(); ++i) {
            LayerStyle style = renderer.layer(i).style();
            style.edges = controller.state().edges && (layers[i].style.edges || i == 0);
            renderer.layer(i).setStyle(style);
        }
    };

    Turntable turntable(fitView(renderer.framingPoints(), direction, up, renderer.aspect()));
    Camera fly(renderer.aspect());
    // A click may come before the first frame is drawn: it picks in the first view.
    renderer.setView(turntable.view());

    renderer.setStrip(options.colorbar);
    std::string status;
    const auto showStatus = [&] {
        if (!options.statusImage || controller.status() == status) return;
        status = controller.status();
        OverlayImage image = options.statusImage(status);
        image.left = 0;
        image.top = height - image.height;
        renderer.setOverlay(0, image);  // the one overlay over the scene
    };
    showStatus();

    Events events;
    platform->listen(&events);
    platform->captureCursor(false);
    platform->cursorPosition(events.cursorX, events.cursorY);
    struct StopListening {
        PlatformWindow& platform;
        ~StopListening() { platform.listen(nullptr); }
    } stopListening{*platform};

    const auto currentView = [&] {
        View view = turntable.view();
        if (controller.state().flying) {
            view.eye = fly.getPosition();
            view.target = fly.getPosition() + fly.front();
            view.up = fly.up();
        }
        return view;
    };

    std::string line;
    std::size_t keysTaken = 0;
    while (!platform->shouldClose()) {
        // Keys and clicks in the order they came.
        while (!events.keys.empty() || !events.clicks.empty()) {
            if (!events.clicks.empty() &&
                (events.keys.empty() || events.clicks.front().keysBefore <= keysTaken)) {
                const Events::Click click = events.clicks.front();
                events.clicks.pop_front();
                const bool forLine = controller.state().lineMode;
                if (forLine ? !options.lineEnd : !picked) continue;
                const double clickX = click.x;
                const double clickY = click.y;
                // The frame is drawn at the window's first size and stretched onto its framebuffer,
                // all of it but the colour bar's strip.
                int framebufferWidth = 0;
                int framebufferHeight = 0;
                platform->framebufferSize(framebufferWidth, framebufferHeight);
                const int sceneColumns = std::max(framebufferWidth - renderer.stripWidth(), 1);
                if (clickX >= sceneColumns) continue;  // on the colour bar
                const int x = static_cast<int>(clickX * sceneWidth / sceneColumns);
                const int y = static_cast<int>(clickY * height / std::max(framebufferHeight, 1));
                if (const auto hit = renderer.pick(x, y)) {
                    if (forLine) {
                        const int end = lineEnds++ % 2;
                        showLine(options.lineEnd(hit->layer, hit->cell, hit->point, end));
                    } else {
                        picked(hit->layer, hit->cell, hit->point, controller.state().pickPoints);
                    }
                } else {
                    report("nothing there");
                }
                continue;
            }
            ++keysTaken;
            const int key = events.keys.front();
            events.keys.pop_front();
            switch (controller.press(key, line)) {
                case ViewChange::Close:
                    platform->setShouldClose();
                    break;
                case ViewChange::ResetCamera:
                    turntable.reset();
                    platform->captureCursor(false);
                    break;
                case ViewChange::Camera: {
                    const View v = turntable.view();
                    fly.setLookAt(v.eye, v.target, Vec3(0.0f, 0.0f, 1.0f));
                    platform->captureCursor(controller.state().flying);
                    break;
                }
                case ViewChange::Edges:
                    applyEdges();
                    break;
                case ViewChange::Cut:
                    applyCut();
                    break;
                case ViewChange::PrintCamera:
                    if (options.onCameraKey) options.onCameraKey(currentView());
                    break;
                case ViewChange::Slice: {
                    std::string where;
                    const float fraction =
                        static_cast<float>(controller.state().sliceMove) * ViewController::kCutStep;
                    for (std::size_t i = 0; i < layers.size(); ++i) {
                        const auto* slices = layers[i].source.as<Slices>();
                        if (slices == nullptr) continue;
                        TriangleSoup joined;
                        for (std::array<Vec3, 2>& plane : slicePlanes[i]) {
                            plane[0] = slideWithin(sliceBoxes[i], plane[0], plane[1], fraction);
                            appendSoup(joined, slicePlane(slices->positions.view, slices->cells.view,
                                                          plane[0], plane[1], slices->field()));
                            where += (where.empty() ? "" : ", ") + planeDescription(plane[0], plane[1]);
                        }
                        renderer.layer(i).setTriangles(std::move(joined));
                    }
                    line = "slice at " + where;
                    break;
                }
                case ViewChange::Worst: {
                    const InteractiveOptions::Stop& stop =
                        options.worst[static_cast<std::size_t>(controller.state().worst)];
                    turntable.centreOn(stop.centre, stop.radius);
                    platform->captureCursor(false);
                    if (!line.empty()) report(line);
                    line.clear();
                    if (picked) picked(stop.layer, stop.cell, stop.centre, false);
                    break;
                }
                case ViewChange::Volume:
                    for (std::size_t i = 0; i < renderer.layerCount(); ++i) {
                        if (renderer.layer(i).volume() == nullptr) continue;
                        LayerStyle style = renderer.layer(i).style();
                        style.visible = layers[i].style.visible && controller.state().volumesShown;
                        renderer.layer(i).setStyle(style);
                    }
                    break;
                case ViewChange::LineMode:
                    lineEnds = 0;
                    hideLine();
                    break;
                case ViewChange::PickMode:
                case ViewChange::None:
                    break;
            }
            if (!line.empty()) report(line);
        }
        showStatus();
        if (controller.state().flying) {
            fly.processInput(readControlInput(*platform));
        } else {
            if (events.dragX != 0.0 || events.dragY != 0.0) {
                if (events.panning) {
                    turntable.pan(static_cast<float>(events.dragX), static_cast<float>(events.dragY), height);
                } else {
                    turntable.rotate(static_cast<float>(events.dragX), static_cast<float>(events.dragY));
                }
            }
            if (events.scroll != 0.0) turntable.zoom(static_cast<float>(events.scroll));
        }
        events.dragX = events.dragY = events.scroll = 0.0;
        renderer.setView(currentView());
        renderer.render();
        int framebufferWidth = 0;
        int framebufferHeight = 0;
        platform->framebufferSize(framebufferWidth, framebufferHeight);
        const CurrentContext current(*context);
        renderer.present(framebufferWidth, framebufferHeight);
        platform->endFrame();
    }
}

}  // namespace korvel
