/*
 * Draws layers of mesh cells, triangles and volumes and reads frames back as pixels, depth, picks
 * or PNG files. A Layer finds the surface of its cells, uploads it and keeps the points that frame
 * it; SceneRenderer joins those of the visible layers into a centre, radius and box, found again
 * once layer() has handed out a layer. Opaque layers are drawn first, then volumes, then
 * see-through layers, so later ones can use the opaque depth; overlays go over the resolved image.
 * Read-back uses two mapped pixel buffers, and waitForWriter() must run before the worker's buffer
 * is unmapped.
 */
#include "render/scene_renderer.h"

#include <algorithm>
#include <cmath>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <stdexcept>

#include "base/concurrency.h"
#include "camera/screen_region.h"
#include "image/png_writer.h"
#include "mesh/edge_flags.h"
#include "render/scene_shaders.h"

namespace korvel {

namespace {

// The colour table is bound while surfaces are drawn. The two see-through sums are sampled
// together by the composite pass, so they need units that differ from each other.
constexpr GLint kTableUnit = 0;
constexpr GLint kAccumulationUnit = 1;
constexpr GLint kWeightUnit = 2;
// The warm-up frame's cells are fitted this far inside the frame on each side.
constexpr float kWarmUpMargin = 0.48f;
// The see-through layers' sums: weighted colours and the product of transparencies (RGBA), and
// the weights alone (one channel: the other three would only be cleared, blended and resolved).
constexpr GLenum kSumFormats[2] = {GL_RGBA16F, GL_R16F};

bool isFinite(const Vec3& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

// The surface of the cells kept: from the faces of the cells they were split from where there
// are such, the same faces as the tetrahedra's own search finds, or else from the tetrahedra.
Surface searchCells(ArrayView<Position> positions, ArrayView<Cell> cells, const std::uint8_t* keep,
                    const std::vector<std::int32_t>& welded, ArrayView<SplitBlock> splitBlocks) {
    // Worth it where the split wedges and hexahedra offer much fewer faces than their pieces
    // have (a hexahedron 12 of 48): pyramids and tetrahedra offer all theirs, and are searched
    // faster by the tetrahedral search.
    std::size_t pieces = 0;
    for (const SplitBlock& block : splitBlocks) {
        if (block.kind != SplitKind::Pyramid)
            pieces += block.count * static_cast<std::size_t>(splitPieces(block.kind));
    }
    // Each piece counts for one face instead of a tetrahedron's four. With 900 cells of which 800
    // are pieces, offered is 4 * 100 + 800 = 1200, and 3 * 1200 = 3600 just meets 900 * 4, so the
    // split search runs; with 799 pieces the left side is 3609 and the tetrahedral search is used.
    // The min keeps the unsigned subtraction from wrapping if the blocks count more pieces than
    // there are cells.
    const std::size_t offered = 4 * (cells.size - std::min(pieces, cells.size)) + pieces;
    if (!splitBlocks.empty() && 3 * offered <= cells.size * 4) {
        std::optional<Surface> found = splitCellSurface(
            positions, cells, std::vector<SplitBlock>(splitBlocks.begin(), splitBlocks.end()), keep, welded);
        // No result from the split search is not an error: the tetrahedra themselves are searched
        // below.
        if (found) return std::move(*found);
    }
    return extractSurface(positions, cells, keep, welded);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Layer

Layer::Layer(std::shared_ptr<GlContext> context)
    : m_context(std::move(context)), m_buffer(m_context), m_table(m_context) {}

void Layer::setMesh(ArrayView<Position> positions, ArrayView<Cell> cells, ValueSource source,
                    ArrayView<float> values, ArrayView<std::uint8_t> cellEdgeMasks, const std::uint8_t* keep,
                    bool frameWhatIsKept, ArrayView<SplitBlock> splitBlocks) {
    // Checked here as well as in the overload below, so that masks of the wrong length are refused
    // before the search for the surface is paid for.
    if (!cellEdgeMasks.empty() && cellEdgeMasks.size != cells.size)
        throw std::invalid_argument("edge masks come one per cell");
    setMesh(positions, cells, source, values, cellEdgeMasks, keep, frameWhatIsKept,
            findSurface(positions, cells, keep, splitBlocks), splitBlocks);
}

// Works from its arguments alone, without a layer's members, which is what lets SurfaceSearch and
// setLayerMesh run it on another thread. The coincident points are returned with the surface
// because later searches of the same mesh use them again.
Layer::MeshSurface Layer::findSurface(ArrayView<Position> positions, ArrayView<Cell> cells,
                                      const std::uint8_t* keep, ArrayView<SplitBlock> splitBlocks) {
    MeshSurface found;
    found.welded = coincidentPoints(positions);
    found.shown = searchCells(positions, cells, keep, found.welded, splitBlocks);
    return found;
}

// Takes over a surface found beforehand, which must come from these same arrays, mask and blocks.
// The upload comes before the members change, so if it throws they still describe the former mesh.
void Layer::setMesh(ArrayView<Position> positions, ArrayView<Cell> cells, ValueSource source,
                    ArrayView<float> values, ArrayView<std::uint8_t> cellEdgeMasks, const std::uint8_t* keep,
                    bool frameWhatIsKept, MeshSurface found, ArrayView<SplitBlock> splitBlocks) {
    if (!cellEdgeMasks.empty() && cellEdgeMasks.size != cells.size)
        throw std::invalid_argument("edge masks come one per cell");
    Surface& shown = found.shown;
    const std::vector<std::uint8_t> flags =
        cellEdgeMasks.empty() ? std::vector<std::uint8_t>() : surfaceEdgeFlags(shown, cells, cellEdgeMasks);
    m_buffer.upload(positions, shown, source, values, flags);
    // These are views, not copies: setValues, setKeep, setCut and shownEdgeFlags read the arrays
    // again long after this call.
    m_positions = positions;
    m_cells = cells;
    m_hasMesh = true;
    m_source = source;
    m_values = values;
    m_edgeMasks = cellEdgeMasks;
    m_splitBlocks.assign(splitBlocks.begin(), splitBlocks.end());
    m_closed = true;
    m_welded = std::move(found.welded);
    // Dropped before the framing below, because wholeSurface() would otherwise return the former
    // mesh's surface. That method searches the members, so the arrays, the coincident points and
    // the split blocks have to be in place by now.
    m_wholeSurface.reset();
    m_framedWhole = keep == nullptr || !frameWhatIsKept;
    // There are three cases. Without a mask, the surface found is the whole one. With a mask and
    // frameWhatIsKept, the kept surface does the framing. With a mask and no frameWhatIsKept, the
    // whole surface is searched for as well, so that the framing does not depend on the mask.
    frameTo(m_framedWhole ? (keep == nullptr ? shown : wholeSurface()) : shown);
    // Copied out before shown is moved from below.
    m_cellOfTriangle = shown.cellOfFace;
    m_volume.reset();
    m_showsKept = keep != nullptr;
    // A surface found without a mask goes into the cache of wholeSurface(), so showing the whole
    // mesh again after a cut needs no second search.
    if (m_showsKept) {
        m_keptSurface = std::move(shown);
    } else {
        m_keptSurface = Surface();
        m_wholeSurface = std::move(shown);
    }
}

void Layer::setValues(ValueSource source, ArrayView<float> values) {
    if (!m_hasMesh) throw std::logic_error("a layer takes new values only once it has a mesh");
    // For a mesh of 10 points and 24 cells, values per point need at least 10 entries and values
    // per cell at least 24; with no value source nothing is needed. Longer arrays are accepted.
    const std::size_t wanted = source == ValueSource::PerPoint  ? m_positions.size
                               : source == ValueSource::PerCell ? m_cells.size
                                                                : 0;
    if (values.size < wanted) throw std::invalid_argument("values come one per point or per cell");
    const ValueSource oldSource = m_source;
    const ArrayView<float> oldValues = m_values;
    m_source = source;
    m_values = values;
    try {
        // upload() takes the source and values from the members, which is why they are set before
        // it and put back if it throws.
        upload(m_showsKept ? m_keptSurface : wholeSurface());
    } catch (...) {
        m_source = oldSource;  // the buffer still shows the old values
        m_values = oldValues;
        throw;
    }
}

// Searched for at first need and cached until the layer is given another mesh or triangles. A
// layer that stays masked and framed on what it keeps does not pay for this search.
const Surface& Layer::wholeSurface() {
    if (!m_wholeSurface) m_wholeSurface = searchCells(m_positions, m_cells, nullptr, m_welded, m_splitBlocks);
    return *m_wholeSurface;
}

// Null for a layer of triangles or of a volume. Otherwise the pointer leads into the layer itself,
// so it must not be used after the layer's next change of mesh, mask or triangles.
const Surface* Layer::shownSurface() {
    if (!m_hasMesh) return nullptr;
    return m_showsKept ? &m_keptSurface : &wholeSurface();
}

// Worked out anew at each call, since the flags handed to the buffer are not kept as a member. The
// result is empty both for a layer without a mesh and for a mesh without edge masks.
std::vector<std::uint8_t> Layer::shownEdgeFlags() {
    const Surface* surface = shownSurface();
    if (surface == nullptr || m_edgeMasks.empty()) return {};
    return surfaceEdgeFlags(*surface, m_cells, m_edgeMasks);
}

// The mask is read during the call and not stored, so the caller may free it afterwards. In both
// branches the upload comes before the members change, so if it throws they still describe the
// surface shown before.
void Layer::setKeep(const std::uint8_t* keep, bool frameWhatIsKept) {
    if (!m_hasMesh) throw std::logic_error("a layer shows a mesh's cells only once it has a mesh");
    const bool whole = keep == nullptr || !frameWhatIsKept;
    if (keep == nullptr) {
        upload(wholeSurface());
        m_cellOfTriangle = wholeSurface().cellOfFace;
        m_keptSurface = Surface();
        m_showsKept = false;
    } else {
        Surface kept = searchCells(m_positions, m_cells, keep, m_welded, m_splitBlocks);
        upload(kept);
        if (!whole) frameTo(kept);
        m_cellOfTriangle = kept.cellOfFace;
        m_keptSurface = std::move(kept);
        m_showsKept = true;
    }
    // The whole mesh's framing is found once, not again with every move of a cut.
    if (whole && !m_framedWhole) frameTo(wholeSurface());
    // Remembered for the next call: dragging a cut with frameWhatIsKept false frames the whole
    // mesh at most once, at the first move. A call that frames the kept cells clears the flag, and
    // the whole framing is then found again when it is next wanted.
    m_framedWhole = whole;
}

// Pairs a surface with the layer's current values and, where there are edge masks, with flags
// worked out for these very faces. Flags belong to one surface, so they cannot be carried over
// from the one shown before.
void Layer::upload(const Surface& surface) {
    if (m_edgeMasks.empty()) {
        m_buffer.upload(m_positions, surface, m_source, m_values);
    } else {
        m_buffer.upload(m_positions, surface, m_source, m_values,
                        surfaceEdgeFlags(surface, m_cells, m_edgeMasks));
    }
}

void Layer::setCut(const Vec3& origin, const Vec3& normal, bool frameWhatIsKept) {
    if (!m_hasMesh) throw std::logic_error("a layer is cut only once it has a mesh");
    if (!isFinite(origin) || !isFinite(normal))
        throw std::invalid_argument("a cut's origin and normal must be finite");
    if (!(glm::length(normal) > 0.0f)) throw std::invalid_argument("a cut's normal must not be zero");
    // A cut is a mask worked out from a plane, so cells the plane passes through are shown whole
    // and not sliced. The mask needs to live no longer than this call.
    const std::vector<std::uint8_t> keep = cellsBelowPlane(m_positions, m_cells, origin, normal);
    setKeep(keep.data(), frameWhatIsKept);
}

// The soup is uploaded before it is taken apart, since its cells and positions are moved into the
// layer afterwards. The mesh members are emptied, so setValues, setKeep and setCut throw until the
// next setMesh.
void Layer::setTriangles(TriangleSoup soup) {
    m_buffer.upload(soup);
    m_cellOfTriangle = std::move(soup.cellOfTriangle);
    m_hasMesh = false;
    m_positions = {};
    m_cells = {};
    m_values = {};
    m_edgeMasks = {};
    m_splitBlocks.clear();
    m_source = ValueSource::None;
    m_wholeSurface.reset();
    m_keptSurface = Surface();
    m_showsKept = false;
    m_welded.clear();
    // Back faces may be hidden only where the triangles close a body; a single slice can be looked
    // at from both sides.
    m_closed = soup.outward;
    frameTo(std::move(soup.positions));
    m_framedWhole = false;
    m_volume.reset();
}

// The volume is built first, so a failure leaves the layer showing what it did. setTriangles()
// with an empty soup then clears the former mesh or triangles; it also resets m_volume and the
// framing points, so the new ones have to be set after it.
void Layer::setVolume(const VolumeCells& cells, VolumeLook look) {
    auto volume = std::make_unique<Volume>(m_context, cells, std::move(look));
    TriangleSoup framing;
    framing.positions.reserve(cells.boundaryCorners.size());
    // The boundary corners are relative to the cells' origin, which is added back because the
    // other layers' framing points are in full coordinates.
    for (const Vec3& corner : cells.boundaryCorners) framing.positions.push_back(corner + cells.origin);
    setTriangles(TriangleSoup());
    frameTo(std::move(framing.positions));
    m_volume = std::move(volume);
}

void Layer::setStyle(LayerStyle style) {
    m_style = std::move(style);
    // Fewer than 3 bytes do not make one RGB entry. The old texture is left as it is, and draw()
    // applies the same test and does not use it.
    if (m_style.table.size() < 3) return;
    const CurrentContext current(*m_context);
    glBindTexture(GL_TEXTURE_1D, m_table.name());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // Three bytes make an entry, so a table of 768 bytes becomes a texture 256 wide.
    glTexImage1D(GL_TEXTURE_1D, 0, GL_RGB8, static_cast<GLsizei>(m_style.table.size() / 3), 0, GL_RGB,
                 GL_UNSIGNED_BYTE, m_style.table.data());
    const GLint filter = m_style.tableNearest ? GL_NEAREST : GL_LINEAR;
    // The default filter expects mipmaps, which this texture lacks, so one without them has to be
    // set. The clamp below keeps linear filtering from mixing the last colour into the first at
    // the ends of the table.
    glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_1D, 0);
}

// Gathers each finite corner of the surface once, however many faces share it, and leaves out
// points inside the mesh that no face uses. A corner that is not finite is left out too but
// recorded in m_finite, which makes frame() give up the scene's box.
void Layer::frameTo(const Surface& surface) {
    std::vector<std::uint8_t> seen(m_positions.size, 0);
    std::vector<Vec3> framing;
    // A mesh with a corner that is not finite can reach anywhere on screen.
    bool finite = true;
    for (const auto& face : surface.faces) {
        for (const std::int32_t id : face) {
            if (seen[static_cast<std::size_t>(id)]) continue;
            seen[static_cast<std::size_t>(id)] = 1;
            const Vec3 p = toVec3(m_positions[static_cast<std::size_t>(id)]);
            if (!isFinite(p)) {
                finite = false;
                continue;
            }
            framing.push_back(p);
        }
    }
    m_framingPoints = std::move(framing);
    m_finite = finite;
}

void Layer::frameTo(std::vector<Vec3>&& points) {
    const auto notFinite = [](const Vec3& p) { return !isFinite(p); };
    // Has to be found before the erase below: once the bad points are gone, nothing would tell
    // that they were there.
    m_finite = std::none_of(points.begin(), points.end(), notFinite);
    // The finite points, in their order, as a copy of them would hold.
    if (!m_finite) points.erase(std::remove_if(points.begin(), points.end(), notFinite), points.end());
    m_framingPoints = std::move(points);
}

// The shader must already be in use, as setCommonUniforms() leaves it, because glUniform calls
// write to the program in use.
void Layer::draw(const Shader& shader) const {
    const GLuint program = shader.programId();
    shader.setVec3("surfaceColor", m_style.surfaceColor);
    shader.setVec3("edgeColor", m_style.edgeColor);
    shader.setVec3("nanColor", m_style.nanColor);
    glUniform1i(glGetUniformLocation(program, "edges"), m_style.edges ? 1 : 0);
    glUniform1f(glGetUniformLocation(program, "edgeWidth"), m_style.edgeWidth);
    glUniform1f(glGetUniformLocation(program, "opacity"), m_style.opacity);
    const bool useTable = m_style.table.size() >= 3;
    glUniform1i(glGetUniformLocation(program, "useTable"), useTable ? 1 : 0);
    if (useTable) {
        const auto entries = static_cast<GLsizei>(m_style.table.size() / 3);
        glActiveTexture(GL_TEXTURE0 + kTableUnit);
        glBindTexture(GL_TEXTURE_1D, m_table.name());
        glUniform1i(glGetUniformLocation(program, "colorTable"), kTableUnit);
        glUniform1i(glGetUniformLocation(program, "tableNearest"), m_style.tableNearest ? 1 : 0);
        glUniform1i(glGetUniformLocation(program, "tableSize"), entries);
        glUniform2f(glGetUniformLocation(program, "valueRange"), m_style.range[0], m_style.range[1]);
    }
    if (cullsBackFaces()) {
        glEnable(GL_CULL_FACE);
        glCullFace(GL_BACK);
    }
    m_buffer.draw();
    // Turned off whether or not it was on, so that the next layer starts without culling.
    glDisable(GL_CULL_FACE);
    if (useTable) glBindTexture(GL_TEXTURE_1D, 0);
}

// A closed surface wound outward hides the faces turned away behind others, unless cells of
// both orientations fold it over itself: then both sides are drawn. A see-through layer shows
// what lies behind its near side, its far side too (a concave part's inner faces): both sides.
bool Layer::cullsBackFaces() const { return m_closed && m_buffer.backFacesHidden() && m_style.opaque(); }

// Uses the same culling as draw(), so that a pick meets the faces the picture shows, but sets none
// of the style's uniforms, which the numbers drawn for a pick do not need.
void Layer::drawShape() const {
    if (cullsBackFaces()) {
        glEnable(GL_CULL_FACE);
        glCullFace(GL_BACK);
    }
    m_buffer.draw();
    glDisable(GL_CULL_FACE);
}

// Gives -1 for a triangle with no known cell, as when a soup came without its cells.
std::int64_t Layer::cellOfTriangle(std::size_t triangle) const {
    return triangle < m_cellOfTriangle.size() ? static_cast<std::int64_t>(m_cellOfTriangle[triangle]) : -1;
}

// ---------------------------------------------------------------------------------------------
// Picking: one single-sample frame of layer and triangle numbers, drawn only when asked.
class SceneRenderer::PickTarget {
public:
    // The four bytes of a pixel hold a triangle number in three and a layer number in the last, as
    // pick() decodes them. With one sample a pixel, glReadPixels can read the buffer directly and
    // two numbers are not averaged into a third.
    PickTarget(const std::shared_ptr<GlContext>& context, int width, int height)
        : m_color(context), m_depth(context), m_framebuffer(context) {
        glBindRenderbuffer(GL_RENDERBUFFER, m_color.name());
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
        glBindRenderbuffer(GL_RENDERBUFFER, m_depth.name());
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width, height);
        glBindRenderbuffer(GL_RENDERBUFFER, 0);
        glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer.name());
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, m_color.name());
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, m_depth.name());
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    GLuint framebuffer() const { return m_framebuffer.name(); }

private:
    GlRenderbuffer m_color;
    GlRenderbuffer m_depth;
    GlFramebuffer m_framebuffer;
};

// ---------------------------------------------------------------------------------------------
// Weighted blended order-independent transparency (McGuire and Bavoil, 2013): see-through
// layers add their weighted colours and multiply their transparencies into two buffers that
// share the opaque pass's depth buffer, and one full-frame pass blends the weighted mean over
// the opaque image. GL 3.3 has one blend function for all buffers, so both sums go through
// the same one: RGB adds (one, one) and alpha multiplies (zero, one minus source alpha).
//   buffer 0: rgb = sum(colour * alpha * weight), a = product(1 - alpha)
//   buffer 1: r = sum(alpha * weight)
class SceneRenderer::Translucency {
public:
    // The sums take the target's size and sample count because they are attached beside its depth
    // buffer, and the attachments of one framebuffer must agree in samples. The composite pass
    // samples ordinary textures, hence the second, single-sample pair that the sums are resolved
    // into.
    Translucency(const std::shared_ptr<GlContext>& context, const RenderTarget& target)
        : m_samples(target.samples()),
          m_sums{GlRenderbuffer(context), GlRenderbuffer(context)},
          m_framebuffer(context),
          m_resolved{GlTexture(context), GlTexture(context)},
          m_resolvedFramebuffer(context),
          m_emptyArray(context),
          m_composite(compositeVertexShaderSource, compositeFragmentShaderSource) {
        const int width = target.width();
        const int height = target.height();
        glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer.name());
        for (int i = 0; i < 2; ++i) {
            glBindRenderbuffer(GL_RENDERBUFFER, m_sums[i].name());
            if (m_samples > 0) {
                glRenderbufferStorageMultisample(GL_RENDERBUFFER, m_samples, kSumFormats[i], width, height);
            } else {
                glRenderbufferStorage(GL_RENDERBUFFER, kSumFormats[i], width, height);
            }
            glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i, GL_RENDERBUFFER,
                                      m_sums[i].name());
        }
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, target.depthBuffer());
        glBindFramebuffer(GL_FRAMEBUFFER, m_resolvedFramebuffer.name());
        for (int i = 0; i < 2; ++i) {
            glBindTexture(GL_TEXTURE_2D, m_resolved[i].name());
            glTexImage2D(GL_TEXTURE_2D, 0, kSumFormats[i], width, height, 0, i == 0 ? GL_RGBA : GL_RED,
                         GL_FLOAT, nullptr);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i, GL_TEXTURE_2D,
                                   m_resolved[i].name(), 0);
        }
        glBindTexture(GL_TEXTURE_2D, 0);
        glBindRenderbuffer(GL_RENDERBUFFER, 0);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }

    // Binds the sums, cleared within the frame's region, for the see-through layers to add to.
    void begin() {
        glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer.name());
        const GLenum buffers[2] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
        glDrawBuffers(2, buffers);
        // Alpha is a running product, so it starts at 1: two layers of opacity 0.5 take it to 0.5
        // and then to 0.25, the share of the background still seen. The colours and weights are
        // sums and start at 0.
        const float clearSums[4] = {0.0f, 0.0f, 0.0f, 1.0f};
        const float clearWeights[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        glClearBufferfv(GL_COLOR, 0, clearSums);
        glClearBufferfv(GL_COLOR, 1, clearWeights);
        glEnable(GL_BLEND);
        glBlendFuncSeparate(GL_ONE, GL_ONE, GL_ZERO, GL_ONE_MINUS_SRC_ALPHA);
        // See-through faces are tested against the opaque depth but do not write their own, so
        // they do not hide one another whatever order they are drawn in.
        glDepthMask(GL_FALSE);
        // A hull around cells of its own mesh shares their outer faces: the same corners give
        // the same depth, and the hull is drawn over them, not hidden behind them.
        glDepthFunc(GL_LEQUAL);
    }

    // Blends the mean of the see-through layers over what `target` holds, within `region`.
    void composite(const RenderTarget& target, const PixelRegion& region) {
        // Undoes what begin() set. If depth writes stayed off, clearing the depth for the next
        // frame would have no effect.
        glDepthMask(GL_TRUE);
        glDepthFunc(GL_LESS);
        glDisable(GL_BLEND);
        if (region.width > 0 && region.height > 0) {
            // A blit reads from one colour buffer, so each sum is resolved by a blit of its own.
            // The source and destination rectangles are equal, as resolving samples requires.
            for (int i = 0; i < 2; ++i) {
                glBindFramebuffer(GL_READ_FRAMEBUFFER, m_framebuffer.name());
                glReadBuffer(GL_COLOR_ATTACHMENT0 + i);
                glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_resolvedFramebuffer.name());
                glDrawBuffer(GL_COLOR_ATTACHMENT0 + i);
                glBlitFramebuffer(region.x, region.y, region.x + region.width, region.y + region.height,
                                  region.x, region.y, region.x + region.width, region.y + region.height,
                                  GL_COLOR_BUFFER_BIT, GL_NEAREST);
            }
        }
        // The mean goes into the framebuffer the opaque layers were drawn to, ahead of the
        // target's own resolve. The depth test is off so that the full-frame triangle is not
        // rejected by what is already there.
        glBindFramebuffer(GL_FRAMEBUFFER, target.drawFramebuffer());
        glDisable(GL_DEPTH_TEST);
        glEnable(GL_BLEND);
        glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        m_composite.use();
        glActiveTexture(GL_TEXTURE0 + kAccumulationUnit);
        glBindTexture(GL_TEXTURE_2D, m_resolved[0].name());
        glActiveTexture(GL_TEXTURE0 + kWeightUnit);
        glBindTexture(GL_TEXTURE_2D, m_resolved[1].name());
        const GLuint program = m_composite.programId();
        glUniform1i(glGetUniformLocation(program, "sums"), kAccumulationUnit);
        glUniform1i(glGetUniformLocation(program, "weights"), kWeightUnit);
        glBindVertexArray(m_emptyArray.name());
        // The triangle's three corners come from the vertex shader, without attributes, but the
        // core profile still wants a vertex array object bound.
        glDrawArrays(GL_TRIANGLES, 0, 3);
        glBindVertexArray(0);
        // The weights' unit is still active here, so this unbinds the second texture and the next
        // pair of calls the first. Neither is then left bound when the next frame resolves into
        // it. Unit 0 ends up active again.
        glBindTexture(GL_TEXTURE_2D, 0);
        glActiveTexture(GL_TEXTURE0 + kAccumulationUnit);
        glBindTexture(GL_TEXTURE_2D, 0);
        glActiveTexture(GL_TEXTURE0);
        glDisable(GL_BLEND);
        glEnable(GL_DEPTH_TEST);
    }

private:
    int m_samples;
    GlRenderbuffer m_sums[2];
    GlFramebuffer m_framebuffer;
    GlTexture m_resolved[2];
    GlFramebuffer m_resolvedFramebuffer;
    GlVertexArray m_emptyArray;
    Shader m_composite;
};

// ---------------------------------------------------------------------------------------------
// SceneRenderer

SceneRenderer::SceneRenderer(std::shared_ptr<GlContext> context, int width, int height)
    : m_context(std::move(context)), m_width(width), m_height(height), m_target(m_context, width, height) {
    const CurrentContext current(*m_context);
    m_shader = std::make_unique<Shader>(sceneVertexShaderSource, sceneFragmentShaderSource);
    if (!m_target.complete()) {
        throw std::runtime_error("the OpenGL driver cannot draw frames of " + std::to_string(width) + " by " +
                                 std::to_string(height) + " pixels; choose a smaller size");
    }
}

SceneRenderer::~SceneRenderer() {
    // The worker may still hold a mapped frame: it is written before the buffers go.
    waitForWriter();
    // Unmapping takes GL calls, which need a context that can still be made current; without one
    // the step is skipped.
    if (CurrentContext::usable(*m_context)) {
        const CurrentContext current(*m_context);
        unmapSlot(0);
        unmapSlot(1);
    }
}

std::size_t SceneRenderer::addLayer() {
    // Layers are held by pointer, so a Layer& handed out earlier stays valid when the vector
    // grows.
    m_layers.push_back(std::make_unique<Layer>(m_context));
    m_framed = false;
    return m_layers.size() - 1;
}

Layer& SceneRenderer::layer(std::size_t index) {
    if (index >= m_layers.size())
        throw std::out_of_range("no layer " + std::to_string(index) + " in this scene");
    // Whoever asks for a layer may change what it shows: the framing is found again.
    m_framed = false;
    // A reference kept past the next framing could change the layer without the scene noticing, so
    // ask for the layer again before changing it.
    return *m_layers[index];
}

// The surface is found in one of three ways: taken from a search already started, found on this
// thread when the renderer is warm or the mesh is small, or found on a helper thread while this
// one warms up the driver, so that the two costs overlap.
void SceneRenderer::setLayerMesh(std::size_t index, ArrayView<Position> positions, ArrayView<Cell> cells,
                                 ValueSource source, ArrayView<float> values,
                                 ArrayView<std::uint8_t> cellEdgeMasks, const std::uint8_t* keep,
                                 bool frameWhatIsKept, SurfaceSearch* search,
                                 ArrayView<SplitBlock> splitBlocks) {
    Layer& target = layer(index);
    if (search != nullptr) {
        // Refused before the layer changes and before take(), so the search can still be taken
        // with the arrays it was made for.
        if (!search->searches(positions, cells, keep))
            throw std::invalid_argument("the surface search is of other arrays or another mask");
        target.setMesh(positions, cells, source, values, cellEdgeMasks, keep, frameWhatIsKept, search->take(),
                       splitBlocks);
        return;
    }
    if (m_warm || cells.size < kSurfaceCellsPerThread) {
        target.setMesh(positions, cells, source, values, cellEdgeMasks, keep, frameWhatIsKept, splitBlocks);
        return;
    }
    Layer::MeshSurface found;
    {
        // The helper writes to found by reference, so wait() must return before found is moved
        // into the layer.
        BackgroundWork search([&] { found = Layer::findSurface(positions, cells, keep, splitBlocks); });
        // The GL work stays on this thread. warmUp() swaps the scene's layers out while it draws
        // and puts them back, but they are held by pointer, so target still refers to the same
        // layer.
        warmUp();
        search.wait();
    }
    target.setMesh(positions, cells, source, values, cellEdgeMasks, keep, frameWhatIsKept, std::move(found),
                   splitBlocks);
}

SurfaceSearch::SurfaceSearch(ArrayView<Position> positions, ArrayView<Cell> cells, const std::uint8_t* keep,
                             ArrayView<SplitBlock> splitBlocks)
    : m_positions(positions),
      m_cells(cells),
      m_keep(keep),
      m_splitBlocks(splitBlocks.begin(), splitBlocks.end()),
      m_work([this] { m_found = Layer::findSurface(m_positions, m_cells, m_keep, m_splitBlocks); }) {}

// Compares addresses and sizes, not contents: an equal mask copied to another address counts as a
// different one.
bool SurfaceSearch::searches(ArrayView<Position> positions, ArrayView<Cell> cells,
                             const std::uint8_t* keep) const {
    return positions.data == m_positions.data && positions.size == m_positions.size &&
           cells.data == m_cells.data && cells.size == m_cells.size && keep == m_keep;
}

Layer::MeshSurface SurfaceSearch::take() {
    if (m_taken) throw std::logic_error("a surface search is taken once");
    // Set before the wait, so a second call is refused even if the wait throws.
    m_taken = true;
    m_work.wait();
    return std::move(m_found);
}

// Draws a throwaway frame, so that what the driver does at first use is done before a real frame
// needs it. It shows one opaque tetrahedron with edges and, with seeThrough, a half-transparent
// one, which also makes the see-through buffers. The scene's own layers and camera are set aside
// and put back whether or not the drawing succeeds.
void SceneRenderer::warmUp(bool seeThrough) {
    if (m_warm) return;
    // Set before anything is drawn, so the work is tried once: a later call returns at once
    // whatever its seeThrough, even after a failure.
    m_warm = true;
    // A layer reads a mesh's arrays in place, so these are static and outlive the temporary
    // layers.
    static const Position kCorners[4] = {
        {0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}};
    static const Cell kCell = {0, 1, 2, 3};
    std::vector<std::unique_ptr<Layer>> layers;
    std::swap(layers, m_layers);
    const View view = m_view;
    // Moving the real layers back destroys the temporary ones. The framing cached by then is the
    // tetrahedron's, so it is marked to be found again.
    const auto restore = [&] {
        m_layers = std::move(layers);
        m_view = view;
        m_framed = false;
    };
    try {
        for (const bool opaque : {true, false}) {
            if (!opaque && !seeThrough) continue;
            auto layer = std::make_unique<Layer>(m_context);
            layer->setMesh(ArrayView<Position>(kCorners, 4), ArrayView<Cell>(&kCell, 1), ValueSource::None,
                           {});
            LayerStyle style;
            style.edges = opaque;
            style.opacity = opaque ? 1.0f : 0.5f;
            layer->setStyle(style);
            m_layers.push_back(std::move(layer));
        }
        // Makes framingPoints() gather the temporary layers' points instead of returning those of
        // the scene set aside.
        m_framed = false;
        // A few pixels across: the driver makes the same things for it as for a whole frame,
        // and a frame's region is all that is cleared, drawn and resolved.
        m_view = fitView(framingPoints(), Vec3(1.0f), Vec3(0.0f, 0.0f, 1.0f), aspect(), kWarmUpMargin);
        render();
    } catch (...) {
        restore();
        throw;
    }
    restore();
}

std::int32_t SceneRenderer::triangleCount() const {
    std::int32_t count = 0;
    for (const auto& layer : m_layers) {
        if (layer->style().visible) count += layer->triangleCount();
    }
    return count;
}

// Finds the centre, radius and box of what the visible layers show, and keeps them until m_framed
// is cleared. Moving the camera does not clear it, so orbiting a large mesh does not go through
// its points again.
void SceneRenderer::frame() {
    if (m_framed) return;
    m_framed = true;
    m_framingPoints.clear();
    bool finite = true;
    for (const auto& layer : m_layers) {
        if (!layer->style().visible) continue;
        finite = finite && layer->finite();
        m_framingPoints.insert(m_framingPoints.end(), layer->framingPoints().begin(),
                               layer->framingPoints().end());
    }
    Vec3 low(0.0f);
    Vec3 high(0.0f);
    for (std::size_t i = 0; i < m_framingPoints.size(); ++i) {
        const Vec3& p = m_framingPoints[i];
        // Starting from the first point and not from the zeros above keeps the origin out of the
        // box of a mesh that lies far from it.
        if (i == 0) low = high = p;
        low = glm::min(low, p);
        high = glm::max(high, p);
    }
    m_centre = low * 0.5f + high * 0.5f;  // halved first: the sum of two huge corners overflows
    // There is no box when a visible layer has a point that is not finite, since the box of the
    // remaining points would not bound what is drawn.
    m_box = finite ? std::optional<BoundingBox>(BoundingBox{low, high}) : std::nullopt;
    m_radius = enclosingRadius(m_framingPoints, m_centre);
    // A scene without extent, such as a single point, has no positive radius, and matrices()
    // divides by it. The negated test catches a radius that is not a number as well.
    if (!(m_radius > 0.0f)) m_radius = 1.0f;
}

const std::vector<Vec3>& SceneRenderer::framingPoints() {
    frame();
    return m_framingPoints;
}

Vec3 SceneRenderer::centre() {
    frame();
    return m_centre;
}

float SceneRenderer::radius() {
    frame();
    return m_radius;
}

void SceneRenderer::setCommonUniforms(const Shader& shader, const Mat4& view, const Mat4& projection) const {
    shader.use();
    shader.setMat4("view", view);
    shader.setMat4("projection", projection);
}

void SceneRenderer::matrices(Mat4& view, Mat4& projection) {
    frame();
    // Eye space is measured in the scene's radius, so that depth, light and edges work on
    // numbers near 1 whatever the mesh's units (1e19 or 1e-30): the same view of a scene of
    // radius 1 about the origin gives the depth range and the lens.
    const glm::dvec3 centre(m_centre);
    const double radius = m_radius;
    View unit = m_view;
    // With centre (1000, 0, 0) and radius 200, an eye at (1600, 0, 0) becomes (3, 0, 0), and a
    // parallel scale of 100 becomes 0.5. The arithmetic is in double, so that the difference of
    // two huge coordinates does not overflow before it is divided.
    unit.eye = Vec3((glm::dvec3(m_view.eye) - centre) / radius);
    unit.target = Vec3((glm::dvec3(m_view.target) - centre) / radius);
    unit.parallelScale = static_cast<float>(m_view.parallelScale / radius);
    float near = 0.0f;
    float far = 0.0f;
    depthRange(unit, Vec3(0.0f), 1.0f, near, far);
    // The scale is applied after the view matrix, so it shrinks distances from the eye, the
    // translation included: with radius 200, a point 600 away lies at 3. That agrees with the near
    // and far planes, which were found for the scene of radius 1.
    view = glm::scale(Mat4(1.0f), Vec3(1.0f / m_radius)) * m_view.viewMatrix();
    projection = unit.projection(aspect(), near, far);
}

// Draws numbers in place of colours into a single pixel and decodes them, together with the depth
// there, into a layer, triangle, cell and point. The arguments count from the top left, and a
// pixel outside the frame gives nothing.
std::optional<SceneRenderer::Pick> SceneRenderer::pick(int x, int y) {
    if (x < 0 || y < 0 || x >= m_width || y >= m_height) return std::nullopt;
    Mat4 view;
    Mat4 projection;
    matrices(view, projection);
    const CurrentContext current(*m_context);
    // Made at the first pick and kept for later ones, so a scene that is not picked does not pay
    // for the buffers and the shader.
    if (!m_pickTarget) {
        m_pickTarget = std::make_unique<PickTarget>(m_context, m_width, m_height);
        m_pickShader = std::make_unique<Shader>(sceneVertexShaderSource, pickFragmentShaderSource);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, m_pickTarget->framebuffer());
    glViewport(0, 0, m_width, m_height);
    // Only the pixel asked for is drawn.
    const int row = m_height - 1 - y;
    glEnable(GL_SCISSOR_TEST);
    // GL counts rows from the bottom: in a frame 600 high, y = 0 is row 599. The scissor limits
    // the clear below as well as the draws.
    glScissor(x, row, 1, 1);
    // Layer numbers start at 1, so an alpha still 0 after drawing means that nothing was hit.
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    setCommonUniforms(*m_pickShader, view, projection);
    const GLint layerNumber = glGetUniformLocation(m_pickShader->programId(), "layerNumber");
    std::uint8_t id[4] = {0, 0, 0, 0};
    float depth = 1.0f;
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // What is solid wins: cells chosen inside a faint hull are picked through it. Where nothing
    // solid is, the nearest see-through layer is what the pixel shows.
    for (const bool opaque : {true, false}) {
        // The layer number has to fit in one byte beside the 0 for no hit, so it runs from 1 to
        // 255, and index 254 is the last that can be picked.
        for (std::size_t i = 0; i < m_layers.size() && i < 255; ++i) {
            const Layer& layer = *m_layers[i];
            if (!layer.style().visible || layer.style().opaque() != opaque || layer.triangleCount() == 0)
                continue;
            glUniform1i(layerNumber, static_cast<GLint>(i + 1));
            layer.drawShape();
        }
        // Once a solid layer is hit the see-through ones are not drawn, so the depth read after
        // the loop belongs to the same hit as the numbers.
        glReadPixels(x, row, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, id);
        if (id[3] != 0) break;
    }
    glReadPixels(x, row, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
    glDisable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (id[3] == 0) return std::nullopt;
    // The three bytes, lowest first, hold the triangle number plus one: {1, 1, 0, 2} gives 1 + 256
    // - 1, triangle 256, in the layer of index 1.
    const std::uint32_t triangle =
        (std::uint32_t{id[0]} | std::uint32_t{id[1]} << 8 | std::uint32_t{id[2]} << 16) - 1;
    Pick picked;
    picked.layer = static_cast<std::size_t>(id[3]) - 1;
    picked.triangle = triangle;
    picked.cell = m_layers[picked.layer]->cellOfTriangle(triangle);
    const glm::vec4 viewport(0.0f, 0.0f, static_cast<float>(m_width), static_cast<float>(m_height));
    // Half a pixel is added to reach the pixel's centre. The view matrix contains the scale by 1 /
    // radius, so unprojecting through it returns a point in the mesh's own units.
    picked.point = glm::unProject(Vec3(static_cast<float>(x) + 0.5f, static_cast<float>(row) + 0.5f, depth),
                                  view, projection, viewport);
    return picked;
}

void SceneRenderer::render() {
    Mat4 view;
    Mat4 projection;
    matrices(view, projection);
    const CurrentContext current(*m_context);
    // Only the part of the frame the scene's box can reach is cleared, drawn and resolved.
    const PixelRegion region = screenRegion(m_box, projection * view, m_width, m_height);
    m_target.beginFrame(region, m_background.data());
    glEnable(GL_DEPTH_TEST);

    setCommonUniforms(*m_shader, view, projection);
    // A uniform keeps its value from frame to frame, and drawTranslucent() leaves this one at 1.
    glUniform1i(glGetUniformLocation(m_shader->programId(), "translucent"), 0);
    bool anyTranslucent = false;
    for (const auto& layer : m_layers) {
        // A layer that shows a volume has no triangles, since setVolume() empties them;
        // drawVolumes() takes care of it.
        if (!layer->style().visible || layer->triangleCount() == 0) continue;
        if (!layer->style().opaque()) {
            // Noted for after the loop, so that a scene without see-through layers does not make
            // their buffers or run their passes.
            anyTranslucent = true;
            continue;
        }
        layer->draw(*m_shader);
    }
    drawVolumes(view, projection);
    if (anyTranslucent) drawTranslucent(view, projection);
    // Every layer has to be drawn by now, as the resolved image is what the overlays go over.
    m_target.resolve();
    if (m_overlays && !m_overlays->empty()) {
        // Over the resolved image, whose wiping then covers them too: a status line in a corner
        // lies where no cell may reach.
        m_target.beginOverlay(m_overlays->area(m_width, m_height));
        m_overlays->draw(m_width, m_height);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void SceneRenderer::setOverlay(std::size_t slot, const OverlayImage& image) {
    if (!m_overlays) m_overlays = std::make_unique<Overlays>(m_context);
    // If the image is refused, the new Overlays may stay without images, which render() allows for
    // by asking empty().
    m_overlays->set(slot, image);
}

// The sums do not depend on order, so the layers are added by index without sorting. The common
// uniforms are set again, which also puts this shader back in use after whatever the volume pass
// used.
void SceneRenderer::drawTranslucent(const Mat4& view, const Mat4& projection) {
    if (!m_translucency) m_translucency = std::make_unique<Translucency>(m_context, m_target);
    m_translucency->begin();
    setCommonUniforms(*m_shader, view, projection);
    glUniform1i(glGetUniformLocation(m_shader->programId(), "translucent"), 1);
    for (const auto& layer : m_layers) {
        if (!layer->style().visible || layer->style().opaque() || layer->triangleCount() == 0) continue;
        layer->draw(*m_shader);
    }
    m_translucency->composite(m_target, m_target.region());
}

void SceneRenderer::drawVolumes(const Mat4& view, const Mat4& projection) {
    // After the opaque layers, against their depth; see-through layers are blended over them.
    for (const auto& layer : m_layers) {
        if (!layer->style().visible || layer->volume() == nullptr) continue;
        // Made for the first volume drawn and shared by the others, which are drawn one after
        // another by index.
        if (!m_volumePass) m_volumePass = std::make_unique<VolumePass>(m_context, m_width, m_height);
        m_volumePass->draw(*layer->volume(), m_target, projection * view, m_radius);
    }
}

// Waits until the worker is done and notes a failure in m_frameLost. readPixels(), readDepth() and
// writePng() wait here without reporting it, so the note stays until writePngInBackground() or
// finishWriting() passes it on and clears it.
void SceneRenderer::waitForWriter() {
    if (m_writer && !m_writer->wait()) m_frameLost = true;
}

// Reads the frame into one of the two pixel buffers and maps it. GL may not write to a buffer that
// is still mapped, hence the unmapping first. Rows come bottom first, the pointer holds until the
// slot is unmapped, and callers must be ready for null.
const std::uint8_t* SceneRenderer::mapFrame(int slot) {
    const CurrentContext current(*m_context);
    unmapSlot(slot);
    const std::uint8_t* pixels = m_target.readPixelsMapped(slot);
    m_slotMapped[slot] = pixels != nullptr;
    return pixels;
}

// Does nothing for a slot that is not mapped, so clean-up can simply call it for both. The caller
// makes the context current.
void SceneRenderer::unmapSlot(int slot) {
    if (!m_slotMapped[slot]) return;
    m_target.unmapPixels(slot);
    m_slotMapped[slot] = false;
}

void SceneRenderer::readDepth(float* depth) {
    waitForWriter();
    const CurrentContext current(*m_context);
    m_target.readDepth(depth);
    const std::size_t row = static_cast<std::size_t>(m_width);
    // Turns the image over in place by swapping rows from both ends: of 5 rows, 0 and 4 change
    // places, then 1 and 3, and row 2 stays.
    for (int y = 0; y < m_height / 2; ++y) {
        float* const top = depth + static_cast<std::size_t>(y) * row;
        std::swap_ranges(top, top + row, depth + static_cast<std::size_t>(m_height - 1 - y) * row);
    }
}

void SceneRenderer::readPixels(std::uint8_t* rgba) {
    // The one read-back path: a mapped pixel buffer, copied out top row first. The worker
    // finishes first, so no buffer it reads is mapped again under it.
    waitForWriter();
    const std::size_t row = static_cast<std::size_t>(m_width) * 4;
    const std::uint8_t* const pixels = mapFrame(m_nextSlot);
    const CurrentContext current(*m_context);
    if (pixels == nullptr) {
        // Without a mapped buffer the pixels are read straight into the caller's memory and turned
        // over there.
        m_target.readPixels(rgba);
        for (int y = 0; y < m_height / 2; ++y) {
            std::uint8_t* const top = rgba + static_cast<std::size_t>(y) * row;
            std::swap_ranges(top, top + row, rgba + static_cast<std::size_t>(m_height - 1 - y) * row);
        }
        return;
    }
    for (int y = 0; y < m_height; ++y) {
        std::copy_n(pixels + static_cast<std::size_t>(m_height - 1 - y) * row, row,
                    rgba + static_cast<std::size_t>(y) * row);
    }
    // The copy is finished and the buffer is free again, so m_nextSlot does not have to move on to
    // the other one.
    unmapSlot(m_nextSlot);
}

void SceneRenderer::present(int framebufferWidth, int framebufferHeight) {
    const CurrentContext current(*m_context);
    // The picture gets the width the strip leaves, but at least one pixel: in a window 100 wide
    // with a strip of 120, it gets 1.
    m_target.present(std::max(framebufferWidth - m_stripWidth, 1), framebufferHeight);
    if (m_stripWidth == 0) return;
    // Kept at its own size however the window is resized, as a legend should.
    m_strip->move(0, framebufferWidth - m_stripWidth, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // The strip is placed in window pixels, so the viewport has to span the whole window and not
    // just the picture's part.
    glViewport(0, 0, framebufferWidth, framebufferHeight);
    m_strip->draw(framebufferWidth, framebufferHeight);
}

void SceneRenderer::setStrip(const OverlayImage& image) {
    if (!m_strip) m_strip = std::make_unique<Overlays>(m_context);
    m_strip->set(0, image);
    // Changed only after set() has accepted the image, so a refused one leaves the former strip
    // and its width. An image without rows counts as no strip, and the picture gets the full width
    // again.
    m_stripWidth = image.height > 0 ? image.width : 0;
}

bool SceneRenderer::writePngInBackground(const std::string& path, PngText text) {
    if (!m_writer) m_writer = std::make_unique<FrameWriter>(PngEncoding::Unfiltered);
    // Two mapped buffers in turn: this frame is read into one while the worker may still be
    // encoding the last frame from the other.
    const int slot = m_nextSlot;
    // Reading before waiting lets this read-back overlap with the encoding of the last frame. The
    // worker cannot be using this slot, because m_nextSlot was turned to the other buffer when
    // that frame was handed over.
    const std::uint8_t* const pixels = mapFrame(slot);
    waitForWriter();
    {
        const CurrentContext current(*m_context);
        // The worker has finished with the other buffer by now; unmapping it before the wait would
        // take the memory away while it was being encoded.
        unmapSlot(1 - slot);
    }
    // The loss is that of an earlier frame. It is reported once, and this frame is not handed to
    // the worker; its slot stays mapped until mapFrame() or a clean-up unmaps it.
    if (m_frameLost) {
        m_frameLost = false;
        return false;
    }
    if (pixels == nullptr) return writePng(path, text);
    m_writer->write(path, m_width, m_height, pixels, std::move(text));
    // Turned only when the worker has taken a buffer: while it encodes from slot 0, the next frame
    // is read into slot 1.
    m_nextSlot = 1 - slot;
    return true;
}

// Waits for the worker, releases both buffers and tells whether a frame was lost since the last
// report. Clearing the flag means that the same loss is not reported twice.
bool SceneRenderer::finishWriting() {
    waitForWriter();
    if (CurrentContext::usable(*m_context)) {
        const CurrentContext current(*m_context);
        unmapSlot(0);
        unmapSlot(1);
    }
    const bool written = !m_frameLost;
    m_frameLost = false;
    return written;
}

// Writes the frame before returning, encoding straight from the mapped buffer: the writer is told
// that rows run bottom up, so no flipped copy is made. A failure of the worker found while waiting
// stays in m_frameLost and does not change the result here.
bool SceneRenderer::writePng(const std::string& path, const PngText& text) {
    waitForWriter();
    const int slot = m_nextSlot;
    const std::uint8_t* const pixels = mapFrame(slot);
    if (pixels == nullptr) {
        std::vector<std::uint8_t> bottomUp(static_cast<std::size_t>(m_width) *
                                           static_cast<std::size_t>(m_height) * 4);
        {
            // The context is needed for the read alone, and the block lets it go before the file
            // is encoded.
            const CurrentContext current(*m_context);
            m_target.readPixels(bottomUp.data());
        }
        return korvel::writePng(path, m_width, m_height, bottomUp.data(), RowOrder::BottomUp, text,
                                PngEncoding::Unfiltered);
    }
    const bool written =
        korvel::writePng(path, m_width, m_height, pixels, RowOrder::BottomUp, text, PngEncoding::Unfiltered);
    const CurrentContext current(*m_context);
    // Comes after the encoding, which reads its pixels directly from this buffer.
    unmapSlot(slot);
    return written;
}

}  // namespace korvel
