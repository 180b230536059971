/*
 * Draws a mesh surface into an offscreen target and hands the result to a window, a pixel buffer
 * or a PNG file. setMesh() extracts and uploads the surface and keeps the mesh, setCut() replaces
 * the upload with the surface of the kept cells, and frameTo() derives the centre, radius and box
 * from which render() sets its depth range and screen region. A frame must be rendered before it
 * is read or presented. Methods that issue GL calls here first make the shared context current.
 */
#include "viewer/scene_renderer.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <glm/gtc/type_ptr.hpp>

#include "viewer/png_writer.h"
#include "viewer/scene_shaders.h"
#include "viewer/screen_region.h"

namespace korvel {

namespace {

// The near plane sits this part of the way from the eye to the nearest possible point of the
// mesh, and never closer than this part of the mesh's size, so depth keeps its precision.
constexpr float kNearShare = 0.5f;
// This floor takes over when the eye is inside or close to the bounding sphere, where the share
// above would give a zero or negative near plane.
constexpr float kNearestNear = 1e-3f;

}  // namespace

SceneRenderer::SceneRenderer(std::shared_ptr<GlContext> context, int width, int height)
    : m_context(std::move(context)),
      m_width(width),
      m_height(height),
      m_target(m_context, width, height),
      m_surface(m_context),
      m_table(m_context) {
    // Compiling the shader needs a current context, which the member initialisers do not leave to
    // chance here.
    const CurrentContext current(*m_context);
    m_shader = std::make_unique<Shader>(sceneVertexShaderSource, sceneFragmentShaderSource);
    if (!m_target.complete()) {
        throw std::runtime_error("the OpenGL driver cannot draw frames of " + std::to_string(width) + " by " +
                                 std::to_string(height) + " pixels; choose a smaller size");
    }
}

void SceneRenderer::setStyle(SceneStyle style) {
    m_style = std::move(style);
    // The table holds RGB byte triples; with less than one full entry there is nothing to upload,
    // and render() uses the same limit to turn the table off.
    if (m_style.table.size() < 3) return;
    const CurrentContext current(*m_context);
    glBindTexture(GL_TEXTURE_1D, m_table.name());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage1D(GL_TEXTURE_1D, 0, GL_RGB8, static_cast<GLsizei>(m_style.table.size() / 3), 0, GL_RGB,
                 GL_UNSIGNED_BYTE, m_style.table.data());
    const GLint filter = m_style.tableNearest ? GL_NEAREST : GL_LINEAR;
    // GL's default minifying filter expects mipmaps; with only level 0 uploaded the texture would
    // be incomplete without this.
    glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_MAG_FILTER, filter);
    // Coordinates past either end take the end colour instead of wrapping round to the other.
    glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_1D, 0);
}

void SceneRenderer::frameTo(const Surface& surface) {
    // Faces share vertices, so each one is marked and taken once. Vertices that no face of this
    // surface uses do not affect the framing.
    std::vector<std::uint8_t> seen(m_positions.size, 0);
    std::vector<Vec3> framing;
    Vec3 low(0.0f);
    Vec3 high(0.0f);
    // A mesh with a corner that is not finite can reach anywhere on screen.
    bool finite = true;
    for (const auto& face : surface.faces) {
        for (const std::int32_t id : face) {
            if (seen[static_cast<std::size_t>(id)]) continue;
            seen[static_cast<std::size_t>(id)] = 1;
            const Vec3 p = toVec3(m_positions[static_cast<std::size_t>(id)]);
            if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) {
                finite = false;
                continue;
            }
            // The first finite point starts the box; growing it from the zero vectors would pull
            // the origin in.
            if (framing.empty()) low = high = p;
            low = glm::min(low, p);
            high = glm::max(high, p);
            framing.push_back(p);
        }
    }
    m_framingPoints = std::move(framing);
    m_centre = (low + high) * 0.5f;
    m_box = finite ? std::optional<BoundingBox>(BoundingBox{low, high}) : std::nullopt;
    m_radius = 0.0f;
    // Measured to the farthest point, which can be tighter than half the box diagonal: for the six
    // points at distance 1 along the axes it is 1, not 1.73.
    for (const Vec3& p : m_framingPoints) m_radius = std::max(m_radius, glm::length(p - m_centre));
    // A single point, or none, has radius zero. That would put the far plane right at the point
    // and take away the near plane's floor.
    if (!(m_radius > 0.0f)) m_radius = 1.0f;
}

void SceneRenderer::setMesh(ArrayView<Position> positions, ArrayView<Cell> cells, ValueSource source,
                            ArrayView<float> values) {
    Surface whole = extractSurface(positions, cells);
    m_surface.upload(positions, whole, source, values);
    // The mesh is stored before frameTo(), which looks vertices up in m_positions. Later setCut()
    // calls read these views again, so the caller's arrays must stay valid until then.
    m_positions = positions;
    m_cells = cells;
    m_source = source;
    m_values = values;
    m_wholeSurface = std::move(whole);
    frameTo(m_wholeSurface);
    m_framedWhole = true;
}

void SceneRenderer::setCut(const std::uint8_t* keep, bool frameWhatIsKept) {
    // Framing follows the kept part only if there is a cut and the caller asks for it; otherwise
    // it stays with the whole mesh.
    const bool whole = keep == nullptr || !frameWhatIsKept;
    if (keep == nullptr) {
        m_surface.upload(m_positions, m_wholeSurface, m_source, m_values);
    } else {
        const Surface kept = extractSurface(m_positions, m_cells, keep);
        m_surface.upload(m_positions, kept, m_source, m_values);
        if (!whole) frameTo(kept);
    }
    // The whole mesh's framing is found once, not again with every move of a cut.
    if (whole && !m_framedWhole) frameTo(m_wholeSurface);
    // After a cut framed on its own part this is false, so the next call that wants the whole mesh
    // restores its framing.
    m_framedWhole = whole;
}

void SceneRenderer::render() {
    const CurrentContext current(*m_context);
    const float distance = glm::length(m_view.eye - m_centre);
    // With radius 1 and the eye at distance 5, near is 0.5 * 4 = 2 and far is 7. At distance 0.5
    // the share is -0.25, so near becomes 0.001.
    const float near = std::max(kNearShare * (distance - m_radius), kNearestNear * m_radius);
    const float far = distance + 2.0f * m_radius;
    const Mat4 view = m_view.viewMatrix();
    const Mat4 projection = m_view.projection(aspect(), near, far);
    // Only the part of the frame the mesh's box can reach is cleared, drawn and resolved.
    m_target.beginFrame(screenRegion(m_box, projection * view, m_width, m_height), m_style.background.data());
    glEnable(GL_DEPTH_TEST);

    m_shader->use();
    m_shader->setMat4("view", view);
    m_shader->setMat4("projection", projection);
    m_shader->setVec3("surfaceColor", m_style.surfaceColor);
    m_shader->setVec3("edgeColor", m_style.edgeColor);
    m_shader->setVec3("nanColor", m_style.nanColor);
    const GLuint program = m_shader->programId();
    glUniform1i(glGetUniformLocation(program, "edges"), m_style.edges ? 1 : 0);
    glUniform1f(glGetUniformLocation(program, "edgeWidth"), m_style.edgeWidth);
    const bool useTable = m_style.table.size() >= 3;
    glUniform1i(glGetUniformLocation(program, "useTable"), useTable ? 1 : 0);
    if (useTable) {
        const auto entries = static_cast<GLsizei>(m_style.table.size() / 3);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_1D, m_table.name());
        // A sampler uniform takes the number of the texture unit, here 0, not the texture's name.
        glUniform1i(glGetUniformLocation(program, "colorTable"), 0);
        glUniform1i(glGetUniformLocation(program, "tableNearest"), m_style.tableNearest ? 1 : 0);
        glUniform1i(glGetUniformLocation(program, "tableSize"), entries);
        glUniform2f(glGetUniformLocation(program, "valueRange"), m_style.range[0], m_style.range[1]);
    }
    // The surface is closed and wound outward: the faces turned away are always behind others.
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    m_surface.draw();
    // Culling is context-wide state, so it is switched off again for whatever draws next.
    glDisable(GL_CULL_FACE);
    if (useTable) glBindTexture(GL_TEXTURE_1D, 0);
    m_target.resolve();
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void SceneRenderer::readPixels(std::uint8_t* rgba) {
    {
        const CurrentContext current(*m_context);
        m_target.readPixels(rgba);
    }
    // Read bottom row first; turned over in place.
    const std::size_t row = static_cast<std::size_t>(m_width) * 4;
    // Rows are swapped in pairs from the outside in. With height 5, rows 0 and 4 and rows 1 and 3
    // change places, and row 2 stays.
    for (int y = 0; y < m_height / 2; ++y) {
        std::uint8_t* const top = rgba + static_cast<std::size_t>(y) * row;
        std::swap_ranges(top, top + row, rgba + static_cast<std::size_t>(m_height - 1 - y) * row);
    }
}

void SceneRenderer::present(int framebufferWidth, int framebufferHeight) {
    const CurrentContext current(*m_context);
    m_target.present(framebufferWidth, framebufferHeight);
}

// Two buffers alternate: this frame is read into one while the worker may still be encoding the
// other. A false result tells of the frame given before, and the present one is then not handed
// over.
bool SceneRenderer::writePngInBackground(const std::string& path) {
    std::vector<std::uint8_t>& pixels = m_inFlight[m_nextSlot];
    {
        const CurrentContext current(*m_context);
        pixels.resize(static_cast<std::size_t>(m_width) * static_cast<std::size_t>(m_height) * 4);
        m_target.readPixels(pixels.data());
    }
    if (!m_writer) m_writer = std::make_unique<FrameWriter>();
    // Waiting after the readback, not before it, lets the readback overlap with the encoding of
    // the previous frame.
    if (!m_writer->wait()) return false;
    m_writer->write(path, m_width, m_height, pixels.data());
    m_nextSlot = 1 - m_nextSlot;
    return true;
}

// Needed after the last frame, whose outcome no further writePngInBackground() call would report.
// True if nothing was ever given to a writer.
bool SceneRenderer::finishWriting() { return !m_writer || m_writer->wait(); }

bool SceneRenderer::writePng(const std::string& path) {
    {
        const CurrentContext current(*m_context);
        // A buffer of its own leaves the pixels the worker may still be reading untouched.
        m_bottomUp.resize(static_cast<std::size_t>(m_width) * static_cast<std::size_t>(m_height) * 4);
        m_target.readPixels(m_bottomUp.data());
    }
    // The namespace is spelled out because the member of the same name hides the free function.
    return korvel::writePng(path, m_width, m_height, m_bottomUp.data());
}

}  // namespace korvel
