#include "mesh/tet_mesh_buffer.h"

#include <new>
#include <stdexcept>
#include <vector>

namespace korvel {

namespace {

const BoundingBox kUnitCube{Vec3(-1.0f), Vec3(1.0f)};

// The position then the normal, three floats each, in one interleaved record.
constexpr GLuint kPositionAttribute = 0;
constexpr GLuint kNormalAttribute = 1;
constexpr std::size_t kNormalOffset = sizeof(Vec3);

void fillVertexArray(const GlVertexArray& vao, const GlBuffer& vbo, const VertexList& vertices) {
    glBindVertexArray(vao.name());
    glBindBuffer(GL_ARRAY_BUFFER, vbo.name());
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size() * sizeof(Vertex)),
                 vertices.data(), GL_STATIC_DRAW);
    glVertexAttribPointer(kPositionAttribute, 3, GL_FLOAT, GL_FALSE, sizeof(Vertex), reinterpret_cast<void*>(0));
    glEnableVertexAttribArray(kPositionAttribute);
    glVertexAttribPointer(kNormalAttribute, 3, GL_FLOAT, GL_FALSE, sizeof(Vertex),
                          reinterpret_cast<void*>(kNormalOffset));
    glEnableVertexAttribArray(kNormalAttribute);
    glBindVertexArray(0);
}

}  // namespace

TetMeshBuffer::TetMeshBuffer(std::shared_ptr<GlContext> context)
    : m_context(std::move(context)) {
    loadDefaultMesh();
}

void TetMeshBuffer::loadDefaultMesh() {
    const std::vector<Position> positions = {
        {-0.5f, -0.5f, -0.5f}, {0.5f, -0.5f, -0.5f}, {0.0f, -0.5f, 0.5f}, {0.0f, 0.5f, 0.0f}};
    const std::vector<Cell> cells = {{0, 1, 2, 3}};
    bufferCells(positions, cells);
}

void TetMeshBuffer::bufferCells(ArrayView<Position> positions, ArrayView<Cell> cells) {
    if (!m_context->alive()) {
        throw std::runtime_error(
            "this TetMeshBuffer's Window has been destroyed; create a new TetMeshBuffer for a live Window");
    }
    const CurrentContext current(*m_context);
    // Everything new is built aside first, so a failure (bad input, no memory here or in the
    // driver) leaves the previous mesh in place.
    BuiltMesh mesh = buildMesh(positions, cells);
    upload(mesh);
    m_vertices = std::move(mesh.triangles);
    m_vertexCount = static_cast<std::int32_t>(m_vertices.size());
    m_boundaryVertexCount = mesh.boundaryKnown ? static_cast<std::int32_t>(mesh.boundary.size()) : -1;
    m_boundaryCulledCount = static_cast<std::int32_t>(mesh.boundaryCulled);
    m_fittedBox = mesh.fittedBox;
    m_everyPointFinite = mesh.everyPointFinite;
    m_model = mesh.fit.model;
    m_modelInv = mesh.fit.modelInv;
    m_bounds = kUnitCube;
}

void TetMeshBuffer::upload(const BuiltMesh& mesh) {
    // Into new buffers first: if the driver cannot hold the data it says so only through the
    // error state, and the mesh drawn until now must stay as it was.
    GlBuffer vbo(m_context);
    GlVertexArray vao(m_context);
    GlBuffer boundaryVbo(m_context);
    GlVertexArray boundaryVao(m_context);
    while (glGetError() != GL_NO_ERROR) {
    }
    fillVertexArray(boundaryVao, boundaryVbo, mesh.boundaryKnown ? mesh.boundary : VertexList());
    fillVertexArray(vao, vbo, mesh.triangles);
    if (glGetError() == GL_OUT_OF_MEMORY) throw std::bad_alloc();
    m_vbo = std::move(vbo);
    m_vao = std::move(vao);
    m_boundaryVbo = std::move(boundaryVbo);
    m_boundaryVao = std::move(boundaryVao);
}

void TetMeshBuffer::draw(const Vec3& eye, float nearReach) const {
    if (!m_context->alive()) return;
    const Vec3 nearest = glm::clamp(eye, m_fittedBox.min, m_fittedBox.max);
    const bool outside = glm::length(eye - nearest) > nearReach;
    if (!outside || m_boundaryVertexCount < 0) {
        drawAll();
        return;
    }
    // From outside a closed surface, every face turned away is behind one turned towards the eye.
    glBindVertexArray(m_boundaryVao.name());
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glDrawArrays(GL_TRIANGLES, 0, m_boundaryCulledCount);
    glDisable(GL_CULL_FACE);
    if (m_boundaryVertexCount > m_boundaryCulledCount) {
        glDrawArrays(GL_TRIANGLES, m_boundaryCulledCount, m_boundaryVertexCount - m_boundaryCulledCount);
    }
    glBindVertexArray(0);
}

void TetMeshBuffer::drawAll() const {
    if (!m_context->alive()) return;
    glBindVertexArray(m_vao.name());
    glDrawArrays(GL_TRIANGLES, 0, m_vertexCount);
    glBindVertexArray(0);
}

}  // namespace korvel
