#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "camera/framing.h"
#include "image/png_writer.h"
#include "platform/hidden_context.h"
#include "render/layer_source.h"
#include "render/scene_renderer.h"

namespace korvel {

// A frame that could not be written: the file's path and the system's error number.
class FrameFileError : public std::runtime_error {
public:
    FrameFileError(std::string path, int error);
    const std::string& path() const { return m_path; }
    int error() const { return m_error; }

private:
    std::string m_path;
    int m_error;
};

// A scene of layers drawn offscreen in a hidden context of its own, at any size the driver
// allows: pictures, recordings and served pages. Each layer shows a LayerSource in a
// LayerStyle; the scene keeps what a layer reads (a mesh's arrays) for as long as it shows it.
// Safe to call from several threads: every call holds the scene for its length, so a frame
// being drawn on one thread is never met half way by a change from another. Refused calls
// throw (std::invalid_argument for an argument that does not fit, std::out_of_range for a
// layer that is not there, FrameFileError for a frame not written) and change nothing.
class OffscreenScene {
public:
    // std::runtime_error, after the system's line is printed, when no context can be had.
    OffscreenScene(int width, int height);
    ~OffscreenScene();
    OffscreenScene(const OffscreenScene&) = delete;
    OffscreenScene& operator=(const OffscreenScene&) = delete;

    // A new, empty layer; returns its index, which stays valid for the scene's life.
    std::size_t addLayer();
    std::size_t layerCount();
    std::int32_t triangleCount();
    int width() const { return m_width; }
    int height() const { return m_height; }

    // Layer `layer` shows the source, its cells framed as Layer::setKeep says; with `search`
    // (a SourceSearch of the same arrays and mask), the surface it found is taken.
    void setSource(std::size_t layer, const LayerSource& source, bool frameWhatIsKept = true,
                   SourceSearch* search = nullptr);
    // New values for the mesh the layer shows, its points and cells kept: only the colours
    // change (the surface, what is kept and the framing are not found again).
    void setValues(std::size_t layer, ValueSource source, HeldArray<float> values);
    // Shows only the mesh's cells with a non-zero entry in keep (one per cell; empty: all), framed
    // as Layer::setKeep says.
    void setKeep(std::size_t layer, HeldArray<std::uint8_t> keep, bool frameWhatIsKept = true);
    // Keeps the mesh's cells with a corner below the plane (a point on it and its normal), or
    // all without one.
    void setCut(std::size_t layer, const std::optional<std::array<Vec3, 2>>& plane,
                bool frameWhatIsKept = true);
    void setStyle(std::size_t layer, LayerStyle style);
    void setBackground(const std::array<float, 4>& rgba);
    // Readies the driver for this scene's frames (see SceneRenderer::warmUp).
    void warmUp(bool seeThrough = false);

    // The camera, fitted to what the visible layers show: from a direction (towards the eye),
    // from a named side (+x ... -z, iso), from an azimuth about z and an elevation (degrees).
    void look(const Vec3& direction, const Vec3& up, Projection projection = Projection::Perspective);
    void lookNamed(const std::string& name, Projection projection = Projection::Perspective);
    void lookFrom(float azimuthDegrees, float elevationDegrees,
                  Projection projection = Projection::Perspective);
    // On the recording's orbit about `axis` at t seconds, around what the visible layers show.
    void orbit(const Vec3& axis, double t, Projection projection = Projection::Perspective);
    // t seconds into the orbit that starts at `start` (see orbitFrom).
    void orbitFrom(double t, const View& start);
    // A camera placed by hand; without a view angle the current one is kept. std::invalid_argument
    // for one that cannot be drawn (see checkedView).
    void setView(const Vec3& eye, const Vec3& target, const Vec3& up, std::optional<float> fovYDegrees,
                 std::optional<float> parallelScale);
    View view();
    void zoom(float factor);
    // What the visible layers show: the centre and radius of the sphere about them.
    std::pair<Vec3, float> framing();
    std::optional<SceneRenderer::Pick> pick(int x, int y);
    // The surface layer `layer` draws of its mesh's cells (see Layer::shownSurface), copied, with
    // the flags of the edges drawn on each face (empty: every edge is); nothing for a layer of
    // triangles. Files of the scene are made from it.
    struct ShownSurface {
        Surface surface;
        std::vector<std::uint8_t> edgeFlags;
    };
    std::optional<ShownSurface> shownSurface(std::size_t layer);

    // Draws the frame and reads it into rgba: width * height * 4 bytes, top row first.
    void render(std::uint8_t* rgba);
    // The same, and the frame's depth into `depth`: width * height floats in [0, 1], top row
    // first, 1 where nothing was drawn. Frames drawn apart with one camera and framing are
    // joined by keeping each pixel's nearest.
    void render(std::uint8_t* rgba, float* depth);
    // Draws the frame and writes it as a PNG; FrameFileError when it could not be written.
    void writePng(const std::string& path, const PngText& text = {});
    // Draws the frame and hands it to a worker that writes it while the next is drawn; a frame
    // that could not be written is reported (FrameFileError) by the next call, or by finish().
    void writePngInBackground(const std::string& path, PngText text = {});
    // Waits for the frames being written; FrameFileError when the last could not be.
    void finish();

private:
    // Held by every call for its length.
    std::unique_lock<std::mutex> busy() { return std::unique_lock<std::mutex>(m_busy); }
    MeshCells& meshOf(std::size_t layer);
    void fit(const Vec3& direction, const Vec3& up, Projection projection);
    [[noreturn]] void failed(const std::string& path, int error);

    std::mutex m_busy;
    int m_width;
    int m_height;
    std::string m_lastPath;
    std::unique_ptr<HiddenContext> m_context;
    std::unique_ptr<SceneRenderer> m_scene;
    // The cells each layer of a mesh shows, whose arrays it reads: kept while it shows them.
    // Triangles go to the GPU whole and are not kept.
    std::vector<std::optional<MeshCells>> m_meshes;
};

}  // namespace korvel
