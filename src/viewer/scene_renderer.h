#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/geometry_types.h"
#include "camera/framing.h"
#include "gl/gl_object.h"
#include "gl/render_target.h"
#include "gl/shader.h"
#include "mesh/surface_buffer.h"
#include "viewer/frame_writer.h"

namespace korvel {

// How a scene looks.
struct SceneStyle {
    Vec3 surfaceColor{0.78f, 0.80f, 0.84f};
    bool edges = false;
    float edgeWidth = 1.0f;  // pixels
    Vec3 edgeColor{0.08f, 0.08f, 0.10f};
    std::array<float, 4> background{0.1f, 0.1f, 0.1f, 1.0f};
    // Colour by value: RGB triples (empty: the plain surface colour). Nearest takes one entry
    // per whole value from range[0] (categories), otherwise the table spans the range.
    std::vector<std::uint8_t> table;
    bool tableNearest = false;
    std::array<float, 2> range{0.0f, 1.0f};
    Vec3 nanColor{0.55f, 0.55f, 0.55f};
};

// Draws the visible surface of a mesh into a frame of its own size, offscreen: snapshots,
// frame-exact recordings and the interactive view all draw through it. Every call makes the
// context current for its length (and must come from the context's thread).
class SceneRenderer {
public:
    SceneRenderer(std::shared_ptr<GlContext> context, int width, int height);

    // The mesh's cells and the values to colour by, shown whole. The arrays are read, not
    // copied: they must outlive the renderer or the next setMesh.
    void setMesh(ArrayView<Position> positions, ArrayView<Cell> cells, ValueSource source, ArrayView<float> values);
    // Shows only the cells with a non-zero entry in keep (one per cell), or all for null.
    // Views are fitted to what is kept, or, unless frameWhatIsKept, to the whole mesh, so that
    // moving a cut in a window never moves the camera.
    void setCut(const std::uint8_t* keep, bool frameWhatIsKept);
    // Takes the look; a colour table goes to the GPU here, once, not with every frame.
    void setStyle(SceneStyle style);
    void setView(const View& view) { m_view = view; }

    // The points the view is fitted to (the surface setCut chose to frame), and the sphere
    // around their box's centre that holds them all.
    const std::vector<Vec3>& framingPoints() const { return m_framingPoints; }
    Vec3 centre() const { return m_centre; }
    float radius() const { return m_radius; }
    float aspect() const { return static_cast<float>(m_width) / static_cast<float>(m_height); }
    int width() const { return m_width; }
    int height() const { return m_height; }
    std::int32_t triangleCount() const { return m_surface.vertexCount() / 3; }

    // Draws the scene; leaves the frame in the render target.
    void render();
    // Reads the last frame into `rgba`: width * height * 4 bytes, top row first.
    void readPixels(std::uint8_t* rgba);
    // Copies the last frame onto the window's framebuffer of the given size.
    void present(int framebufferWidth, int framebufferHeight);
    // Writes the last frame as a PNG (whole or not at all). False on failure.
    bool writePng(const std::string& path);
    // The same, encoded and written on a worker while the caller draws the next frame. False
    // when the frame given before this one could not be written (this one is then not given).
    bool writePngInBackground(const std::string& path);
    // Waits for the frame in the worker's hands; false when it could not be written.
    bool finishWriting();

private:
    // The framing points, centre, sphere and screen box of a surface of this mesh.
    void frameTo(const Surface& surface);

    ArrayView<Position> m_positions;
    ArrayView<Cell> m_cells;
    ValueSource m_source = ValueSource::None;
    ArrayView<float> m_values;
    Surface m_wholeSurface;
    std::shared_ptr<GlContext> m_context;
    int m_width;
    int m_height;
    RenderTarget m_target;
    std::unique_ptr<Shader> m_shader;
    SurfaceBuffer m_surface;
    GlTexture m_table;
    SceneStyle m_style;
    View m_view;
    std::vector<Vec3> m_framingPoints;
    // Whether the framing is the whole mesh's, which moving a cut in a window keeps as it is.
    bool m_framedWhole = false;
    std::optional<BoundingBox> m_box;
    Vec3 m_centre{0.0f};
    float m_radius = 1.0f;
    std::vector<std::uint8_t> m_bottomUp;
    // Two frames' pixels in turn: one being read back while the worker may encode the other.
    std::vector<std::uint8_t> m_inFlight[2];
    int m_nextSlot = 0;
    std::unique_ptr<FrameWriter> m_writer;
};

}  // namespace korvel
