#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/geometry_types.h"
#include "gl/gl_object.h"
#include "mesh/surface.h"

namespace korvel {

// One corner of a surface triangle on the GPU: its position and the data value it shows.
struct SurfaceVertex {
    Vec3 position;
    float value;
};
static_assert(sizeof(SurfaceVertex) == 16, "a surface corner is 16 bytes");

// Where the values of a surface come from.
enum class ValueSource { None, PerPoint, PerCell };

// The visible surface of a mesh (or of the part a cut keeps), on the GPU: only the faces that
// can be seen, three corners each, never the inside of the volume. Belongs to one context.
class SurfaceBuffer {
public:
    explicit SurfaceBuffer(std::shared_ptr<GlContext> context);

    // Replaces the surface; values has one entry per point or per cell, as `source` says
    // (ignored for None). Refused with std::bad_alloc, the previous surface kept, when the
    // driver cannot hold it.
    void upload(ArrayView<Position> positions, const Surface& surface, ValueSource source,
                ArrayView<float> values);
    // Draws the triangles into the current context, which must be this buffer's.
    void draw() const;
    std::int32_t vertexCount() const { return m_vertexCount; }

private:
    std::shared_ptr<GlContext> m_context;
    GlBuffer m_vbo;
    GlVertexArray m_vao;
    std::int32_t m_vertexCount = 0;
};

}  // namespace korvel
