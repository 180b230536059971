#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/geometry_types.h"
#include "gl/gl_object.h"
#include "mesh/surface.h"
#include "mesh/triangle_soup.h"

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
    // (ignored for None). faceEdgeFlags, one per face when given, says which of its edges are
    // drawn (bit k: the edge opposite corner k); without them every edge is. Refused with
    // std::bad_alloc, the previous surface kept, when the driver cannot hold it.
    void upload(ArrayView<Position> positions, const Surface& surface, ValueSource source,
                ArrayView<float> values, ArrayView<std::uint8_t> faceEdgeFlags = {});
    // Replaces the surface with these triangles (their values, when given, per corner).
    void upload(const TriangleSoup& soup);
    // Draws the triangles into the current context, which must be this buffer's.
    void draw() const;
    std::int32_t vertexCount() const { return m_vertexCount; }
    // Whether the surface uploaded last may be drawn with the faces turned away culled
    // (Surface::backFacesHidden); otherwise both sides of every face are drawn.
    bool backFacesHidden() const { return m_backFacesHidden; }

private:
    // Replaces the buffer with `count` corners that `write` puts in place.
    template <class Fill>
    void fill(std::size_t count, const Fill& write, ArrayView<std::uint8_t> faceEdgeFlags = {});

    std::shared_ptr<GlContext> m_context;
    GlBuffer m_vbo;
    // Each corner's edge flags, a byte each, only for surfaces that hide some edges.
    GlBuffer m_edgeFlags;
    bool m_hasEdgeFlags = false;
    GlVertexArray m_vao;
    std::int32_t m_vertexCount = 0;
    bool m_backFacesHidden = true;
};

}  // namespace korvel
