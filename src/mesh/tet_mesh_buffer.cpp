#include "mesh/tet_mesh_buffer.h"

#include <limits>
#include <stdexcept>
#include <string>

#include "mesh/triangulation.h"

namespace korvel {

namespace {

const BoundingBox kUnitCube{Vec3(-1.0f), Vec3(1.0f)};

}  // namespace

TetMeshBuffer::TetMeshBuffer(std::shared_ptr<GlContext> context)
    : m_context(std::move(context)), m_vbo(m_context), m_vao(m_context) {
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
    if (const auto bad = findBadCellIndex(cells, positions.size)) {
        throw std::invalid_argument("cell " + std::to_string(bad->cell) + " has vertex index " +
                                    std::to_string(bad->index) + ", outside [0, " +
                                    std::to_string(positions.size) + ")");
    }
    if (cells.size > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max() / 12)) {
        throw std::length_error("too many cells to draw in one buffer");
    }

    // Everything new is built aside first, so a failure (for example running out of memory)
    // leaves the previous mesh in place.
    std::vector<Vertex> vertices = triangulateCells(positions, cells);
    ModelFit fit;
    if (!positions.empty()) fit = fitToUnitCube(computeBounds(positions));

    upload(vertices);
    m_vertices = std::move(vertices);
    m_vertexCount = static_cast<std::int32_t>(m_vertices.size());
    m_model = fit.model;
    m_modelInv = fit.modelInv;
    m_bounds = kUnitCube;
}

void TetMeshBuffer::upload(const std::vector<Vertex>& vertices) const {
    m_context->makeCurrent();
    glBindVertexArray(m_vao.name());
    glBindBuffer(GL_ARRAY_BUFFER, m_vbo.name());
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size() * sizeof(Vertex)),
                 vertices.data(), GL_STATIC_DRAW);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(Vertex), reinterpret_cast<void*>(0));
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, sizeof(Vertex), reinterpret_cast<void*>(12));
    glEnableVertexAttribArray(1);
    glBindVertexArray(0);
}

void TetMeshBuffer::draw() const {
    if (!m_context->alive()) return;
    glBindVertexArray(m_vao.name());
    glDrawArrays(GL_TRIANGLES, 0, m_vertexCount);
    glBindVertexArray(0);
}

}  // namespace korvel
