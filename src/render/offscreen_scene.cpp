/*
 * Puts a mutex around a SceneRenderer and its hidden GL context, so that several threads can share
 * one scene. A public call takes the lock through busy(), converts or checks its arguments and
 * passes the work to the renderer or one of its layers; the private meshOf() and fit() expect the
 * lock to be held already. Beside the renderer's layers runs m_meshes, which shares ownership of
 * the arrays those layers read in place, so an entry changes only after its layer has taken the
 * new arrays. A frame is drawn and read back under one lock.
 */
#include "render/offscreen_scene.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "base/rules.h"

namespace korvel {

// The base class is initialised before the members, so the message is built while path is still
// whole, and the move into m_path comes after.
FrameFileError::FrameFileError(std::string path, int error)
    : std::runtime_error(path + ": " + std::strerror(error)), m_path(std::move(path)), m_error(error) {}

// The class declares m_context before m_scene, so the context exists by the time the renderer is
// built on it; the order of those declarations matters.
OffscreenScene::OffscreenScene(int width, int height)
    : m_width(width),
      m_height(height),
      m_context(std::make_unique<HiddenContext>()),
      m_scene(std::make_unique<SceneRenderer>(m_context->context(), width, height)) {}

// The renderer goes first: its GL objects are deleted while the context still lives.
OffscreenScene::~OffscreenScene() { m_scene.reset(); }

std::size_t OffscreenScene::addLayer() {
    const auto guard = busy();
    const std::size_t index = m_scene->addLayer();
    // Grows with the renderer's layers, so an index that m_scene->layer() accepts is also in range
    // for m_meshes.
    m_meshes.resize(index + 1);
    return index;
}

std::size_t OffscreenScene::layerCount() {
    const auto guard = busy();
    return m_scene->layerCount();
}

std::int32_t OffscreenScene::triangleCount() {
    const auto guard = busy();
    return m_scene->triangleCount();
}

void OffscreenScene::setSource(std::size_t layer, const LayerSource& source, bool frameWhatIsKept,
                               SourceSearch* search) {
    const auto guard = busy();
    m_scene->layer(layer);  // std::out_of_range before anything changes
    showSource(*m_scene, layer, source, frameWhatIsKept, search != nullptr ? &search->search() : nullptr);
    // The layer reads a mesh's arrays from now on; triangles are on the GPU.
    if (const auto* mesh = source.as<MeshCells>()) {
        // Replaced only once showSource has succeeded: if it throws, the arrays the layer was
        // reading are still held here.
        m_meshes[layer] = *mesh;
    } else {
        // Slices, volumes and triangles all end up here, after which setValues, setKeep and setCut
        // refuse the layer.
        m_meshes[layer].reset();
    }
}

// The caller must hold the lock. The reference points into m_meshes, so it must not be kept across
// an addLayer(), which may move the entries.
MeshCells& OffscreenScene::meshOf(std::size_t layer) {
    m_scene->layer(layer);  // std::out_of_range for a layer that is not there
    if (!m_meshes[layer])
        throw std::invalid_argument("layer " + std::to_string(layer) + " shows no mesh: set_mesh() first");
    return *m_meshes[layer];
}

void OffscreenScene::setValues(std::size_t layer, ValueSource source, HeldArray<float> values) {
    const auto guard = busy();
    MeshCells& mesh = meshOf(layer);
    // Works on a copy, which shares the arrays' memory, so that values refused by the check or by
    // the layer leave the stored mesh as it was.
    MeshCells given = mesh;
    given.valueSource = source;
    given.values = std::move(values);
    const LayerSource checked(std::move(given));  // std::invalid_argument for values that do not fit
    const MeshCells& taken = *checked.as<MeshCells>();
    m_scene->layer(layer).setValues(taken.valueSource, taken.values.view);
    // The layer reads these values from now on.
    mesh.valueSource = taken.valueSource;
    // Lets go of the old values, which the layer has stopped reading by now.
    mesh.values = taken.values;
}

void OffscreenScene::setKeep(std::size_t layer, HeldArray<std::uint8_t> keep, bool frameWhatIsKept) {
    const auto guard = busy();
    const MeshCells& mesh = meshOf(layer);
    // An empty mask passes and shows the whole mesh; for 500 cells, a mask of 499 or 501 entries
    // is refused.
    if (!keep.empty() && keep.size() != mesh.cells.size()) {
        throw std::invalid_argument("a mask has one entry per cell: " + std::to_string(mesh.cells.size()));
    }
    // Read now, not kept: the layer keeps the surface of what it keeps.
    m_scene->layer(layer).setKeep(keep.empty() ? nullptr : keep.data(), frameWhatIsKept);
}

void OffscreenScene::setCut(std::size_t layer, const std::optional<std::array<Vec3, 2>>& plane,
                            bool frameWhatIsKept) {
    const auto guard = busy();
    // Called for its checks alone: it throws for a layer without a mesh before the layer is
    // touched.
    meshOf(layer);
    Layer& target = m_scene->layer(layer);
    if (!plane) {
        target.setKeep(nullptr, frameWhatIsKept);
    } else {
        target.setCut((*plane)[0], (*plane)[1], frameWhatIsKept);
    }
}

void OffscreenScene::setStyle(std::size_t layer, LayerStyle style) {
    // Needs nothing from the scene, so a bad style is refused without waiting for a frame in
    // progress.
    checkStyle(style);
    const auto guard = busy();
    m_scene->layer(layer).setStyle(std::move(style));
}

std::optional<OffscreenScene::ShownSurface> OffscreenScene::shownSurface(std::size_t layer) {
    const auto guard = busy();
    Layer& target = m_scene->layer(layer);
    const Surface* shown = target.shownSurface();
    if (shown == nullptr) return std::nullopt;
    // Copied while the lock is held, since the pointer leads into the layer's own surface, which
    // another thread may replace next.
    return ShownSurface{*shown, target.shownEdgeFlags()};
}

void OffscreenScene::setBackground(const std::array<float, 4>& rgba) {
    const auto guard = busy();
    m_scene->setBackground(rgba);
}

void OffscreenScene::warmUp(bool seeThrough) {
    const auto guard = busy();
    m_scene->warmUp(seeThrough);
}

// Takes no lock: its callers already hold m_busy, and a std::mutex cannot be locked twice by one
// thread.
void OffscreenScene::fit(const Vec3& direction, const Vec3& up, Projection projection) {
    m_scene->setView(
        fitView(m_scene->framingPoints(), direction, up, m_scene->aspect(), kFrameMargin, projection));
}

void OffscreenScene::look(const Vec3& direction, const Vec3& up, Projection projection) {
    const auto guard = busy();
    fit(direction, up, projection);
}

void OffscreenScene::lookNamed(const std::string& name, Projection projection) {
    const auto guard = busy();
    Vec3 direction;
    Vec3 up;
    namedDirection(name, direction, up);
    fit(direction, up, projection);
}

void OffscreenScene::lookFrom(float azimuthDegrees, float elevationDegrees, Projection projection) {
    const auto guard = busy();
    fit(azimuthElevation(azimuthDegrees, elevationDegrees), Vec3(0.0f, 0.0f, 1.0f), projection);
}

void OffscreenScene::orbit(const Vec3& axis, double t, Projection projection) {
    const auto guard = busy();
    checkOrbit(axis, 1.0f);
    m_scene->setView(orbitView(m_scene->centre(), m_scene->radius(), axis, t, m_scene->aspect(), kFrameMargin,
                               projection));
}

void OffscreenScene::orbitFrom(double t, const View& start) {
    const auto guard = busy();
    // The qualifier reaches the free function; the bare name would find this member.
    m_scene->setView(korvel::orbitFrom(start, t));
}

void OffscreenScene::setView(const Vec3& eye, const Vec3& target, const Vec3& up,
                             std::optional<float> fovYDegrees, std::optional<float> parallelScale) {
    const auto guard = busy();
    m_scene->setView(
        checkedView(eye, target, up, fovYDegrees.value_or(m_scene->view().fovYDegrees), parallelScale));
}

View OffscreenScene::view() {
    const auto guard = busy();
    return m_scene->view();
}

void OffscreenScene::zoom(float factor) {
    const auto guard = busy();
    m_scene->setView(zoomed(m_scene->view(), factor));
}

std::pair<Vec3, float> OffscreenScene::framing() {
    const auto guard = busy();
    return {m_scene->centre(), m_scene->radius()};
}

std::optional<SceneRenderer::Pick> OffscreenScene::pick(int x, int y) {
    const auto guard = busy();
    return m_scene->pick(x, y);
}

void OffscreenScene::render(std::uint8_t* rgba) {
    const auto guard = busy();
    // Drawing and reading back share one lock, so the pixels cannot come from a frame another
    // thread draws in between.
    m_scene->render();
    m_scene->readPixels(rgba);
}

void OffscreenScene::render(std::uint8_t* rgba, float* depth) {
    const auto guard = busy();
    m_scene->render();
    m_scene->readPixels(rgba);
    m_scene->readDepth(depth);
}

void OffscreenScene::failed(const std::string& path, int error) {
    // An error number of 0 would read as success in the message, so a general input/output error
    // takes its place.
    throw FrameFileError(path, error != 0 ? error : EIO);
}

void OffscreenScene::writePng(const std::string& path, const PngText& text) {
    checkPngText(text);
    const auto guard = busy();
    m_scene->render();
    if (!m_scene->writePng(path, text)) throw FrameFileError(path, errno);
}

void OffscreenScene::writePngInBackground(const std::string& path, PngText text) {
    checkPngText(text);
    const auto guard = busy();
    m_scene->render();
    const bool previousWritten = m_scene->writePngInBackground(path, std::move(text));
    if (!previousWritten) failed(m_lastPath, errno);
    // Until here m_lastPath names the frame handed over by the call before, so a failure of that
    // frame is reported under its own path and not under this one.
    m_lastPath = path;
}

void OffscreenScene::finish() {
    const auto guard = busy();
    if (!m_scene->finishWriting()) failed(m_lastPath, errno);
}

}  // namespace korvel
