#include "gl/surface_buffer.h"

#include <new>
#include <stdexcept>
#include <vector>

namespace korvel {

namespace {

constexpr GLuint kPositionAttribute = 0;
constexpr GLuint kValueAttribute = 1;
constexpr GLuint kEdgeFlagsAttribute = 2;
// The edge flags of a corner when a surface has none: all three edges drawn.
constexpr float kAllEdges = 7.0f;

}  // namespace

SurfaceBuffer::SurfaceBuffer(std::shared_ptr<GlContext> context) : m_context(std::move(context)) {}

template <class Fill>
void SurfaceBuffer::fill(std::size_t count, const Fill& write, ArrayView<std::uint8_t> faceEdgeFlags) {
    const auto bytes = static_cast<GLsizeiptr>(count * sizeof(SurfaceVertex));
    const CurrentContext current(*m_context);
    GlBuffer vbo(m_context);
    GlVertexArray vao(m_context);
    while (glGetError() != GL_NO_ERROR) {
    }
    glBindVertexArray(vao.name());
    glBindBuffer(GL_ARRAY_BUFFER, vbo.name());
    glBufferData(GL_ARRAY_BUFFER, bytes, nullptr, GL_STATIC_DRAW);
    // The corners are written straight into the driver's storage, never held twice.
    if (count > 0) {
        auto* const corners =
            glGetError() == GL_NO_ERROR
                ? static_cast<SurfaceVertex*>(glMapBufferRange(
                      GL_ARRAY_BUFFER, 0, bytes, GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT))
                : nullptr;
        bool written = false;
        if (corners != nullptr) {
            write(corners);
            written = glUnmapBuffer(GL_ARRAY_BUFFER) == GL_TRUE;
        }
        if (!written) {
            // No storage to be had (or its contents lost): the previous surface stays.
            glBindBuffer(GL_ARRAY_BUFFER, 0);
            glBindVertexArray(0);
            throw std::bad_alloc();
        }
    }
    glVertexAttribPointer(kPositionAttribute, 3, GL_FLOAT, GL_FALSE, sizeof(SurfaceVertex),
                          reinterpret_cast<void*>(0));
    glEnableVertexAttribArray(kPositionAttribute);
    glVertexAttribPointer(kValueAttribute, 1, GL_FLOAT, GL_FALSE, sizeof(SurfaceVertex),
                          reinterpret_cast<void*>(sizeof(Vec3)));
    glEnableVertexAttribArray(kValueAttribute);
    GlBuffer edgeFlags;
    const bool hasEdgeFlags = !faceEdgeFlags.empty() && count > 0;
    if (hasEdgeFlags) {
        edgeFlags = GlBuffer(m_context);
        // The three corners of a face carry its flags.
        std::vector<std::uint8_t> corners(count);
        for (std::size_t i = 0; i < count; ++i) corners[i] = faceEdgeFlags[i / 3];
        glBindBuffer(GL_ARRAY_BUFFER, edgeFlags.name());
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(count), corners.data(), GL_STATIC_DRAW);
        glVertexAttribPointer(kEdgeFlagsAttribute, 1, GL_UNSIGNED_BYTE, GL_FALSE, 1,
                              reinterpret_cast<void*>(0));
        glEnableVertexAttribArray(kEdgeFlagsAttribute);
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindVertexArray(0);
    // The driver may be unable to hold the data; drawing would then show nothing at all.
    if (glGetError() == GL_OUT_OF_MEMORY) throw std::bad_alloc();
    m_vbo = std::move(vbo);
    m_edgeFlags = std::move(edgeFlags);
    m_hasEdgeFlags = hasEdgeFlags;
    m_vao = std::move(vao);
    m_vertexCount = static_cast<std::int32_t>(count);
}

void SurfaceBuffer::upload(ArrayView<Position> positions, const Surface& surface, ValueSource source,
                           ArrayView<float> values, ArrayView<std::uint8_t> faceEdgeFlags) {
    if (!faceEdgeFlags.empty() && faceEdgeFlags.size != surface.faces.size())
        throw std::invalid_argument("edge flags come one per face");
    fill(
        surface.faces.size() * 3,
        [&](SurfaceVertex* corners) {
            for (std::size_t f = 0; f < surface.faces.size(); ++f) {
                const float cellValue = source == ValueSource::PerCell ? values[surface.cellOfFace[f]] : 0.0f;
                for (std::size_t k = 0; k < 3; ++k) {
                    const auto id = static_cast<std::size_t>(surface.faces[f][k]);
                    const float value = source == ValueSource::PerPoint ? values[id] : cellValue;
                    corners[3 * f + k] = {toVec3(positions[id]), value};
                }
            }
        },
        faceEdgeFlags);
    m_backFacesHidden = surface.backFacesHidden;
}

void SurfaceBuffer::upload(const TriangleSoup& soup) {
    const std::size_t count = soup.triangleCount() * 3;
    const bool withValues = soup.values.size() >= count;
    const bool withFlags = soup.edgeFlags.size() == soup.triangleCount();
    fill(
        count,
        [&](SurfaceVertex* corners) {
            for (std::size_t i = 0; i < count; ++i)
                corners[i] = {soup.positions[i], withValues ? soup.values[i] : 0.0f};
        },
        withFlags ? ArrayView<std::uint8_t>(soup.edgeFlags) : ArrayView<std::uint8_t>());
    // Loose triangles have no outside to tell, unless they say they are one wound to face out.
    m_backFacesHidden = soup.outward;
}

void SurfaceBuffer::draw() const {
    if (!m_context->alive() || m_vertexCount == 0) return;
    glBindVertexArray(m_vao.name());
    // An attribute without an array reads the context's current value, not the array's.
    if (!m_hasEdgeFlags) glVertexAttrib1f(kEdgeFlagsAttribute, kAllEdges);
    glDrawArrays(GL_TRIANGLES, 0, m_vertexCount);
    glBindVertexArray(0);
}

}  // namespace korvel
