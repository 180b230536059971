#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "base/concurrency.h"
#include "base/geometry_types.h"
#include "gl/gl_object.h"
#include "mesh/mesh_builder.h"

namespace korvel {

// The mesh a window draws: the triangle list of its tetrahedra, kept in memory and in a GL
// buffer, with the model matrix that fits it into the cube [-1, 1]^3. Shared between Python
// and the windows that show it. It belongs to the context it was created in and never draws
// into another.
class TetMeshBuffer {
public:
    // Creates the GL objects in the given (alive) context and loads one default tetrahedron.
    explicit TetMeshBuffer(std::shared_ptr<GlContext> context);
    TetMeshBuffer(const TetMeshBuffer&) = delete;
    TetMeshBuffer& operator=(const TetMeshBuffer&) = delete;

    // Replaces the whole mesh. Refused before anything changes if a cell index is outside
    // [0, positions.size) (std::invalid_argument), the context is gone or belongs to another
    // thread (std::runtime_error), or the driver has no memory for it (std::bad_alloc).
    void bufferCells(ArrayView<Position> positions, ArrayView<Cell> cells);
    // The boundary of a big mesh (see BuiltMesh::boundary) is searched for on a helper thread
    // while the triangles are uploaded and bufferCells returns; the first draw (or
    // hasBoundary) waits for what is left of it, so every frame is drawn as before.
    //
    // Draws into the current context, which must be this buffer's: every triangle, or, when
    // the eye is outside the mesh by more than nearReach (so the near plane cuts nothing
    // open), only what can be seen from outside (see BuiltMesh::boundary): the picture is the
    // same, and the cost is that of the surface instead of the volume.
    void draw(const Vec3& eye, float nearReach) const;
    // Whether the boundary of the current mesh is known, so that views from outside draw it alone.
    bool hasBoundary() const;

    // A box (after the fit) that every triangle drawn lies within; none when a point is not
    // finite, since its triangles may reach anywhere.
    std::optional<BoundingBox> drawnBox() const {
        return m_everyPointFinite ? std::optional<BoundingBox>(m_fittedBox) : std::nullopt;
    }

    BoundingBox getBounds() const { return m_bounds; }
    Mat4 getModel() const { return m_model; }
    Mat4 getModelInv() const { return m_modelInv; }

    std::int32_t vertexCount() const { return m_vertexCount; }
    const VertexList& vertices() const { return m_vertices; }
    const std::shared_ptr<GlContext>& context() const { return m_context; }
    const GlBuffer& vertexBuffer() const { return m_vbo; }

private:
    void loadDefaultMesh();
    void upload(const VertexList& triangles);
    // Writes the triangle list over the GL store of the same size, in place; false when the
    // store could not take it.
    bool refill();
    void drawAll() const;
    // Waits for the boundary search, if one is running, and keeps what it found; uploads it
    // too when `upload` (the context is then current).
    void settleBoundary(bool upload) const;

    std::shared_ptr<GlContext> m_context;
    GlBuffer m_vbo;
    GlVertexArray m_vao;
    // A copy of the boundary triangles in a buffer of their own: drawing them by index out of
    // the full list would make the driver transform every vertex of the list.
    // Filled when the boundary found is first drawn.
    mutable GlBuffer m_boundaryVbo;
    mutable GlVertexArray m_boundaryVao;
    std::int32_t m_vertexCount = 0;
    mutable std::int32_t m_boundaryVertexCount = -1;  // -1: not known, every triangle is drawn
    mutable std::int32_t m_boundaryCulledCount = 0;   // the first ones, drawn with back faces culled
    BoundingBox m_fittedBox{Vec3(0.0f), Vec3(0.0f)};  // the mesh's finite points, after the fit
    bool m_everyPointFinite = true;
    VertexList m_vertices;
    BoundingBox m_bounds{Vec3(0.0f), Vec3(0.0f)};
    Mat4 m_model{1.0f};
    Mat4 m_modelInv{1.0f};
    // The boundary found and not yet on the GPU; the search that finds it, and its stop.
    mutable std::shared_ptr<std::optional<Boundary>> m_found;
    mutable std::unique_ptr<BackgroundWork> m_search;
    std::shared_ptr<std::atomic<bool>> m_stop;
};

}  // namespace korvel
