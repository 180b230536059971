#pragma once

#include <cstdint>
#include <memory>

#include "base/geometry_types.h"
#include "gl/gl_object.h"
#include "mesh/volume_cells.h"

namespace korvel {

// The packed cells of a volume rendering on the GPU (mesh/volume_cells.h): their planes, fields
// and neighbours as buffer textures a shader fetches by cell number, and the boundary faces as
// triangles with the cell each belongs to. Belongs to one context.
class VolumeBuffer {
public:
    explicit VolumeBuffer(std::shared_ptr<GlContext> context);

    // Replaces what the buffer holds; std::bad_alloc, the previous cells kept, when the driver
    // cannot hold them.
    void upload(const VolumeCells& cells);
    // Binds the planes (RGBA32F, four a cell), fields (RGBA32F) and neighbours (RGBA32I) to
    // these texture units of the current context.
    void bindCells(GLint planesUnit, GLint fieldUnit, GLint neighbourUnit) const;
    // Draws the boundary faces: attribute 0 the corner relative to origin(), attribute 1 (an
    // integer) the packed cell of the face.
    void drawBoundary() const;

    std::size_t cellCount() const { return m_cellCount; }
    std::size_t boundaryFaceCount() const { return m_faceCount; }
    const Vec3& origin() const { return m_origin; }

private:
    std::shared_ptr<GlContext> m_context;
    GlBuffer m_data[3];
    GlTexture m_textures[3];
    GlBuffer m_corners;
    GlBuffer m_faceCells;
    GlVertexArray m_vao;
    std::size_t m_cellCount = 0;
    std::size_t m_faceCount = 0;
    Vec3 m_origin{0.0f};
};

}  // namespace korvel
