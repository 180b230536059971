/*
 * Loads a volume's cells into buffer textures and its boundary into vertex buffers, then binds and
 * draws them. An upload builds a whole new set of GL objects in locals, and only once the driver
 * has taken all the data do they move into the members that bindCells and drawBoundary read. A
 * throw on the way therefore leaves the earlier set in use. Upload makes the context current for
 * itself; the other two methods expect the caller to have done so.
 */
#include "gl/volume_buffer.h"

#include <array>
#include <new>
#include <vector>

namespace korvel {

namespace {

constexpr GLuint kCornerAttribute = 0;
constexpr GLuint kCellAttribute = 1;

// Fills `buffer` with `bytes` bytes from `data`; false when the driver could not hold them.
bool fillBuffer(GLenum target, GLuint buffer, const void* data, std::size_t bytes) {
    glBindBuffer(target, buffer);
    glBufferData(target, static_cast<GLsizeiptr>(bytes), data, GL_STATIC_DRAW);
    const bool filled = glGetError() == GL_NO_ERROR;
    glBindBuffer(target, 0);
    return filled;
}

}  // namespace

VolumeBuffer::VolumeBuffer(std::shared_ptr<GlContext> context) : m_context(std::move(context)) {}

void VolumeBuffer::upload(const VolumeCells& cells) {
    const CurrentContext current(*m_context);
    // Clears errors left by earlier GL calls; fillBuffer would otherwise take an old one for a
    // failed allocation, and upload would throw for nothing.
    while (glGetError() != GL_NO_ERROR) {
    }
    GlBuffer data[3] = {GlBuffer(m_context), GlBuffer(m_context), GlBuffer(m_context)};
    GlTexture textures[3] = {GlTexture(m_context), GlTexture(m_context), GlTexture(m_context)};
    GlBuffer corners(m_context);
    GlBuffer faceCells(m_context);
    GlVertexArray vao(m_context);
    // A buffer texture of no texels is not complete on every driver: an empty volume gets one.
    const std::array<float, 4> nothing{0.0f, 0.0f, 0.0f, 0.0f};
    const std::array<std::int32_t, 4> noCell{-1, -1, -1, -1};
    const bool empty = cells.size() == 0;
    // The chain stops at the first buffer that fails. Emptiness is tested before indexing, since
    // element 0 of an empty array does not exist; an empty volume sends 16 bytes, one texel of
    // four components.
    bool filled =
        fillBuffer(GL_TEXTURE_BUFFER, data[0].name(), empty ? nothing.data() : cells.planes[0].data(),
                   empty ? sizeof nothing : cells.planes.size() * sizeof(cells.planes[0])) &&
        fillBuffer(GL_TEXTURE_BUFFER, data[1].name(), empty ? nothing.data() : cells.field[0].data(),
                   empty ? sizeof nothing : cells.field.size() * sizeof(cells.field[0])) &&
        fillBuffer(GL_TEXTURE_BUFFER, data[2].name(), empty ? noCell.data() : cells.neighbours[0].data(),
                   empty ? sizeof noCell : cells.neighbours.size() * sizeof(cells.neighbours[0]));
    const GLenum formats[3] = {GL_RGBA32F, GL_RGBA32F, GL_RGBA32I};
    for (int i = 0; i < 3 && filled; ++i) {
        glBindTexture(GL_TEXTURE_BUFFER, textures[i].name());
        glTexBuffer(GL_TEXTURE_BUFFER, formats[i], data[i].name());
        filled = glGetError() == GL_NO_ERROR;
    }
    glBindTexture(GL_TEXTURE_BUFFER, 0);
    if (filled && !cells.boundaryCell.empty()) {
        // Each corner carries its face's cell: flat, from the provoking corner, as an integer.
        std::vector<std::int32_t> cornerCells(cells.boundaryCorners.size());
        // Three corners in a row share a face: corners 0 to 2 take boundaryCell[0], corners 3 to 5
        // take boundaryCell[1].
        for (std::size_t i = 0; i < cornerCells.size(); ++i) cornerCells[i] = cells.boundaryCell[i / 3];
        filled = fillBuffer(GL_ARRAY_BUFFER, corners.name(), cells.boundaryCorners.data(),
                            cells.boundaryCorners.size() * sizeof(Vec3)) &&
                 fillBuffer(GL_ARRAY_BUFFER, faceCells.name(), cornerCells.data(),
                            cornerCells.size() * sizeof(std::int32_t));
    }
    if (!filled) throw std::bad_alloc();
    glBindVertexArray(vao.name());
    // The vertex array records whichever buffer is bound when an attribute pointer is set, so each
    // bind must come before its pointer call.
    glBindBuffer(GL_ARRAY_BUFFER, corners.name());
    glEnableVertexAttribArray(kCornerAttribute);
    glVertexAttribPointer(kCornerAttribute, 3, GL_FLOAT, GL_FALSE, sizeof(Vec3), nullptr);
    glBindBuffer(GL_ARRAY_BUFFER, faceCells.name());
    glEnableVertexAttribArray(kCellAttribute);
    glVertexAttribIPointer(kCellAttribute, 1, GL_INT, sizeof(std::int32_t), nullptr);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindVertexArray(0);
    for (int i = 0; i < 3; ++i) {
        // A texture reads its texels from the buffer attached to it, so the two are replaced as a
        // pair.
        m_data[i] = std::move(data[i]);
        m_textures[i] = std::move(textures[i]);
    }
    m_corners = std::move(corners);
    m_faceCells = std::move(faceCells);
    m_vao = std::move(vao);
    m_cellCount = cells.size();
    m_faceCount = cells.boundaryCell.size();
    m_origin = cells.origin;
}

void VolumeBuffer::bindCells(GLint planesUnit, GLint fieldUnit, GLint neighbourUnit) const {
    const GLint units[3] = {planesUnit, fieldUnit, neighbourUnit};
    for (int i = 0; i < 3; ++i) {
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(units[i]));
        glBindTexture(GL_TEXTURE_BUFFER, m_textures[i].name());
    }
    glActiveTexture(GL_TEXTURE0);
}

void VolumeBuffer::drawBoundary() const {
    // Holds before the first upload too, and for a volume without boundary faces, whose corner
    // buffers were given no storage.
    if (m_faceCount == 0) return;
    glBindVertexArray(m_vao.name());
    glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(m_faceCount * 3));
    glBindVertexArray(0);
}

}  // namespace korvel
