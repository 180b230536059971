#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/concurrency.h"
#include "base/geometry_types.h"
#include "base/look.h"
#include "camera/framing.h"
#include "gl/gl_object.h"
#include "gl/render_target.h"
#include "gl/shader.h"
#include "gl/surface_buffer.h"
#include "image/frame_writer.h"
#include "mesh/split_surface.h"
#include "mesh/surface.h"
#include "mesh/triangle_soup.h"
#include "render/overlay.h"
#include "render/volume_renderer.h"

namespace korvel {

// How one layer looks.
struct LayerStyle {
    Vec3 surfaceColor = toVec3(look::kSurfaceColor);
    bool edges = false;
    float edgeWidth = look::kEdgeWidth;  // pixels
    Vec3 edgeColor = toVec3(look::kEdgeColor);
    // Colour by value: RGB triples (empty: the plain surface colour). Nearest takes one entry
    // per whole value from range[0] (categories), otherwise the table spans the range.
    std::vector<std::uint8_t> table;
    bool tableNearest = false;
    std::array<float, 2> range{0.0f, 1.0f};
    Vec3 nanColor = toVec3(look::kNanColor);
    // Below 1, the layer is see-through: drawn after every opaque layer, blended without any
    // sorting, so the result is the same whatever the order of its faces or of the layers.
    float opacity = 1.0f;
    bool visible = true;

    bool opaque() const { return opacity >= 1.0f; }
};

// One thing a scene shows: a geometry source and its style, on the GPU. The source is either
// the surface of a mesh's cells (all, or those a mask keeps: cuts and selections) or a
// triangle soup (slices, level surfaces, arrows, shrunk cells). Belongs to one context.
class Layer {
public:
    explicit Layer(std::shared_ptr<GlContext> context);

    // The mesh's cells and the values to colour by, shown whole, or only those `keep` keeps
    // (framed as setKeep says): a layer of chosen cells never looks for the surface of the
    // whole mesh unless it is asked to show or frame it. The arrays are read, not copied: they
    // must outlive the layer or its next setMesh.
    // cellEdgeMasks, one per cell when given, says which of a tetrahedron's edges are edges of
    // the user's cell (see mesh/edge_flags.h); only those are drawn.
    void setMesh(ArrayView<Position> positions, ArrayView<Cell> cells, ValueSource source,
                 ArrayView<float> values, ArrayView<std::uint8_t> cellEdgeMasks = {},
                 const std::uint8_t* keep = nullptr, bool frameWhatIsKept = true,
                 ArrayView<SplitBlock> splitBlocks = {});
    // What setMesh finds before anything goes to the GPU: the points welded by place and the
    // surface of the cells kept (of all of them for null). Geometry alone, on any thread.
    struct MeshSurface {
        std::vector<std::int32_t> welded;
        Surface shown;
    };
    // splitBlocks: where the cells are pieces of split wedges, hexahedra and pyramids
    // (mesh/split_surface.h), whose surface is then found from their own faces.
    static MeshSurface findSurface(ArrayView<Position> positions, ArrayView<Cell> cells,
                                   const std::uint8_t* keep, ArrayView<SplitBlock> splitBlocks = {});
    // setMesh with that already found, for the same arrays and mask.
    void setMesh(ArrayView<Position> positions, ArrayView<Cell> cells, ValueSource source,
                 ArrayView<float> values, ArrayView<std::uint8_t> cellEdgeMasks, const std::uint8_t* keep,
                 bool frameWhatIsKept, MeshSurface found, ArrayView<SplitBlock> splitBlocks = {});
    // New values for the cells shown, the same points and cells kept: the surface (whole or
    // what a cut or mask keeps), its edges and the framing stay as they are, and only the
    // corners' values are written again, as setMesh would write them. The array is read, not
    // copied, as setMesh's are. std::logic_error without a mesh.
    void setValues(ValueSource source, ArrayView<float> values);
    // Shows only the cells with a non-zero entry in keep (one per cell), or all for null.
    // The layer is framed by what is kept, or, unless frameWhatIsKept, by the whole mesh, so
    // that moving a cut in a window never moves the camera.
    void setKeep(const std::uint8_t* keep, bool frameWhatIsKept);
    // Keeps the cells with a corner on the side `normal` points away from (a cut through
    // `origin`), framed as setKeep says. std::invalid_argument for a zero or non-finite normal
    // or origin, with nothing changed.
    void setCut(const Vec3& origin, const Vec3& normal, bool frameWhatIsKept);
    // Shows these triangles instead of a mesh.
    void setTriangles(TriangleSoup soup);
    // Takes the look; a colour table goes to the GPU here, once, not with every frame.
    void setStyle(LayerStyle style);
    // Shows these packed cells' field as a volume rendering (render/volume_renderer.h) instead
    // of a surface, framed by their boundary. std::invalid_argument for a look that cannot be
    // drawn, with the layer as it was.
    void setVolume(const VolumeCells& cells, VolumeLook look);
    // The volume the layer shows, or null.
    const Volume* volume() const { return m_volume.get(); }

    const LayerStyle& style() const { return m_style; }
    // The surface drawn of the mesh's cells (of all of them, or of those a cut or mask keeps),
    // as it went to the GPU; null for a layer of triangles. Files of the scene are made from it.
    const Surface* shownSurface();
    // The flags of the edges drawn on each face of shownSurface() (see faceEdgeFlags); empty
    // when the cells are the user's own tetrahedra and every edge is drawn.
    std::vector<std::uint8_t> shownEdgeFlags();
    ArrayView<Position> positions() const { return m_positions; }
    ArrayView<Cell> cells() const { return m_cells; }
    // The points a view of this layer is fitted to, and whether they are all finite.
    const std::vector<Vec3>& framingPoints() const { return m_framingPoints; }
    bool finite() const { return m_finite; }
    std::int32_t triangleCount() const { return m_buffer.vertexCount() / 3; }

    // Draws the layer into the current context with the shader's other uniforms set.
    void draw(const Shader& shader) const;
    // Draws the layer's triangles alone (no colour, no edges), for picking.
    void drawShape() const;
    // The cell a drawn triangle came from, or -1 when the source does not say.
    std::int64_t cellOfTriangle(std::size_t triangle) const;
    // Whether the faces turned away are left out: only of a closed, opaque surface.
    bool cullsBackFaces() const;

private:
    void frameTo(const Surface& surface);
    void upload(const Surface& surface);
    // The surface of all the mesh's cells, found when first needed and kept with the mesh.
    const Surface& wholeSurface();
    // Frames these points (a soup's corners), taken over rather than copied.
    void frameTo(std::vector<Vec3>&& points);

    std::shared_ptr<GlContext> m_context;
    ArrayView<Position> m_positions;
    ArrayView<Cell> m_cells;
    bool m_hasMesh = false;
    ValueSource m_source = ValueSource::None;
    ArrayView<float> m_values;
    ArrayView<std::uint8_t> m_edgeMasks;
    std::vector<SplitBlock> m_splitBlocks;
    std::optional<Surface> m_wholeSurface;
    // What a cut or mask keeps of it, when that is what is shown (setValues draws it again).
    Surface m_keptSurface;
    bool m_showsKept = false;
    // The mesh's points welded by place (coincidentPoints), found once for every mask.
    std::vector<std::int32_t> m_welded;
    // A closed surface wound outward: the faces turned away are behind others and are culled.
    // Triangle soups are seen from both sides.
    bool m_closed = true;
    // The cell of each triangle on the GPU, in drawing order (empty: not known).
    std::vector<std::uint32_t> m_cellOfTriangle;
    SurfaceBuffer m_buffer;
    GlTexture m_table;
    LayerStyle m_style;
    std::vector<Vec3> m_framingPoints;
    bool m_finite = true;
    // Whether the framing is the whole mesh's, which moving a cut in a window keeps as it is.
    bool m_framedWhole = false;
    std::unique_ptr<Volume> m_volume;
};

// A layer's surface searched on a helper thread from the moment its arrays are known, so that
// the search goes on while the renderer is made and readied (SceneRenderer::warmUp); a
// setLayerMesh with the same arrays and mask takes it. The arrays must outlive the search and
// stay as they are until it is taken or dropped (which waits for it).
class SurfaceSearch {
public:
    SurfaceSearch(ArrayView<Position> positions, ArrayView<Cell> cells, const std::uint8_t* keep,
                  ArrayView<SplitBlock> splitBlocks = {});
    SurfaceSearch(const SurfaceSearch&) = delete;
    SurfaceSearch& operator=(const SurfaceSearch&) = delete;

    // Whether it searches these arrays under this mask.
    bool searches(ArrayView<Position> positions, ArrayView<Cell> cells, const std::uint8_t* keep) const;
    // Waits for the surface and hands it over, once; rethrows what the search threw.
    Layer::MeshSurface take();

private:
    ArrayView<Position> m_positions;
    ArrayView<Cell> m_cells;
    const std::uint8_t* m_keep;
    std::vector<SplitBlock> m_splitBlocks;
    Layer::MeshSurface m_found;
    bool m_taken = false;
    BackgroundWork m_work;  // last: started once the rest is in place, and waited for first
};

// Draws a scene of layers into a frame of its own size, offscreen: snapshots, frame-exact
// recordings, the interactive view and served pages all draw through it. Opaque layers are
// drawn first; see-through ones are then blended by weighted, order-independent
// transparency. Every call makes the context current for its length (and must come from the
// context's thread).
class SceneRenderer {
public:
    SceneRenderer(std::shared_ptr<GlContext> context, int width, int height);
    ~SceneRenderer();

    // A new, empty layer; its index stays valid for the renderer's life.
    std::size_t addLayer();
    Layer& layer(std::size_t index);
    std::size_t layerCount() const { return m_layers.size(); }
    // Layer::setMesh on layer `index`. Before the first frame, a big mesh's surface is searched
    // on a helper thread while this one readies the driver for drawing (warmUp), which the first
    // frame would otherwise do after it.
    // With `search` (of the same arrays and mask, or std::invalid_argument), its surface is taken.
    void setLayerMesh(std::size_t index, ArrayView<Position> positions, ArrayView<Cell> cells,
                      ValueSource source, ArrayView<float> values, ArrayView<std::uint8_t> cellEdgeMasks,
                      const std::uint8_t* keep, bool frameWhatIsKept, SurfaceSearch* search = nullptr,
                      ArrayView<SplitBlock> splitBlocks = {});
    // Draws one small frame of an opaque cell with edges (and, with seeThrough, a see-through one
    // over it) through every pass such a scene's frame takes, so that the driver has made what it
    // draws them with; the scene's layers and view are left as they were. Once per renderer.
    // The see-through passes' sums are as large as the frame: a scene without see-through layers
    // is not given them for its warm-up alone.
    void warmUp(bool seeThrough = false);

    void setBackground(const std::array<float, 4>& rgba) { m_background = rgba; }
    void setView(const View& view) { m_view = view; }
    const View& view() const { return m_view; }

    // The points the view is fitted to (those of every visible layer), and the sphere around
    // their box's centre that holds them all. Found again after layers change.
    const std::vector<Vec3>& framingPoints();
    Vec3 centre();
    float radius();
    float aspect() const { return static_cast<float>(m_width) / static_cast<float>(m_height); }
    int width() const { return m_width; }
    int height() const { return m_height; }
    std::int32_t triangleCount() const;

    // Draws the scene, then the overlay images over it; leaves the frame in the render target.
    void render();
    // Puts an image over every frame from the next render() on, in `slot` (see Overlays::set).
    void setOverlay(std::size_t slot, const OverlayImage& image);

    // What the pixel at (x, y), counted from the top left, shows of the opaque visible layers
    // from the current view: the layer, the triangle, its cell (-1 when the layer's source does
    // not say) and the point hit, in scene units. Nothing for the background.
    struct Pick {
        std::size_t layer = 0;
        std::size_t triangle = 0;
        std::int64_t cell = -1;
        Vec3 point{0.0f};
    };
    std::optional<Pick> pick(int x, int y);
    // Reads the last frame into `rgba`: width * height * 4 bytes, top row first.
    void readPixels(std::uint8_t* rgba);
    // Reads the last frame's depth into `depth`: width * height floats in [0, 1], top row first,
    // 1 where nothing was drawn (see RenderTarget::readDepth).
    void readDepth(float* depth);
    // Copies the last frame onto the window's framebuffer of the given size, stretched over all
    // of it but the strip, which is drawn at its right edge.
    void present(int framebufferWidth, int framebufferHeight);
    // An image beside the frame in a window, at its right edge, as pictures place their colour
    // bars: it never covers the scene. Its height is its own, from the window's top; one with no
    // pixels removes it.
    void setStrip(const OverlayImage& image);
    int stripWidth() const { return m_stripWidth; }
    // Writes the last frame as a PNG (whole or not at all). False on failure.
    bool writePng(const std::string& path, const PngText& text = {});
    // The same, encoded and written on a worker while the caller draws the next frame. False
    // when the frame given before this one could not be written (this one is then not given).
    bool writePngInBackground(const std::string& path, PngText text = {});
    // Waits for the frame in the worker's hands; false when it could not be written.
    bool finishWriting();

private:
    class Translucency;
    class PickTarget;
    void frame();
    // The view and projection of the current camera around the current framing.
    void matrices(Mat4& view, Mat4& projection);
    void drawTranslucent(const Mat4& view, const Mat4& projection);
    void drawVolumes(const Mat4& view, const Mat4& projection);
    void setCommonUniforms(const Shader& shader, const Mat4& view, const Mat4& projection) const;
    // Reads the last frame into mapped pixel buffer `slot`; null when the driver cannot map.
    const std::uint8_t* mapFrame(int slot);
    // Gives a mapped buffer back; the context must be current.
    void unmapSlot(int slot);
    // Waits for the worker, keeping a failure for the next call that reports one.
    void waitForWriter();

    std::shared_ptr<GlContext> m_context;
    int m_width;
    int m_height;
    RenderTarget m_target;
    std::unique_ptr<Shader> m_shader;
    std::unique_ptr<Translucency> m_translucency;
    std::unique_ptr<PickTarget> m_pickTarget;
    std::unique_ptr<Shader> m_pickShader;
    std::unique_ptr<VolumePass> m_volumePass;  // made with the first volume drawn
    std::vector<std::unique_ptr<Layer>> m_layers;
    std::unique_ptr<Overlays> m_overlays;  // made with the first overlay
    std::unique_ptr<Overlays> m_strip;     // made with the strip
    int m_stripWidth = 0;
    std::array<float, 4> m_background = look::kBackground;
    View m_view;
    // The framing of the visible layers, found when first asked for after a change.
    bool m_framed = false;
    std::vector<Vec3> m_framingPoints;
    std::optional<BoundingBox> m_box;
    Vec3 m_centre{0.0f};
    float m_radius = 1.0f;
    std::unique_ptr<FrameWriter> m_writer;
    int m_nextSlot = 0;
    bool m_slotMapped[2] = {false, false};
    bool m_frameLost = false;
    bool m_warm = false;
};

}  // namespace korvel
