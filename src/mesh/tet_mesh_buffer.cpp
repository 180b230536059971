#include "mesh/tet_mesh_buffer.h"

#include <exception>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include "mesh/surface_faces.h"
#include "mesh/triangulation.h"

namespace korvel {

namespace {

const BoundingBox kUnitCube{Vec3(-1.0f), Vec3(1.0f)};

// A boundary of more than this part of all faces is not worth a copy of its own.
constexpr std::size_t kMostBoundaryPart = 10;

// The boundary search takes memory in proportion to the number of points; a point list that
// is mostly unused is not worth it.
constexpr std::size_t kMostPointsPerCell = 8;

// Below this many cells the boundary is found after the triangulation, on the same thread.
constexpr std::size_t kCellsForHelperThread = 20000;

}  // namespace

TetMeshBuffer::TetMeshBuffer(std::shared_ptr<GlContext> context)
    : m_context(std::move(context)),
      m_vbo(m_context),
      m_vao(m_context),
      m_boundaryVbo(m_context),
      m_boundaryVao(m_context) {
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
    // leaves the previous mesh in place. The boundary is found alongside the triangulation.
    // It only makes drawing cheaper: if it cannot be found, every triangle is drawn.
    std::optional<std::vector<BoundaryFace>> boundary;
    const auto findBoundary = [&]() noexcept {
        try {
            if (positions.size <= kMostPointsPerCell * cells.size + 1024) {
                boundary = findBoundaryFaces(positions, cells, cells.size * 4 / kMostBoundaryPart);
            }
        } catch (const std::exception&) {
            boundary.reset();
        }
    };
    VertexList vertices;
    std::thread helper;
    if (cells.size >= kCellsForHelperThread) {
        try {
            helper = std::thread(findBoundary);
        } catch (const std::system_error&) {
            // No thread to be had: the boundary is found after the triangulation instead.
        }
    }
    try {
        vertices = triangulateCells(positions, cells);
    } catch (...) {
        if (helper.joinable()) helper.join();
        throw;
    }
    if (helper.joinable()) {
        helper.join();
    } else {
        findBoundary();
    }
    ModelFit fit;
    BoundingBox fittedBox{Vec3(0.0f), Vec3(0.0f)};
    if (!positions.empty()) {
        const BoundingBox box = computeBounds(positions);
        fit = fitToUnitCube(box);
        fittedBox = {Vec3(fit.model * glm::vec4(box.min, 1.0f)), Vec3(fit.model * glm::vec4(box.max, 1.0f))};
    }
    // The boundary's own copy is wound counter-clockwise as seen from outside, so that the
    // faces turned away from the eye can be culled. Only the corner order changes: each corner
    // keeps its position and its face's normal, so every face looks exactly as before.
    VertexList boundaryVertices;
    // A corner that is not finite could stretch a triangle outside any box, but the boundary
    // search refuses every such cell, so a known boundary lies within the fitted box.
    bool boundaryKnown = boundary.has_value();
    if (boundaryKnown) {
        try {
            boundaryVertices.resize(boundary->size() * 3);
        } catch (const std::bad_alloc&) {
            boundaryKnown = false;
        }
    }
    if (boundaryKnown) {
        for (std::size_t i = 0; i < boundary->size(); ++i) {
            const BoundaryFace& face = (*boundary)[i];
            const Vertex* corners = &vertices[face.firstRecord];
            boundaryVertices[3 * i] = corners[0];
            boundaryVertices[3 * i + 1] = corners[face.inwardFacing ? 2 : 1];
            boundaryVertices[3 * i + 2] = corners[face.inwardFacing ? 1 : 2];
        }
    }
    boundary.reset();

    upload(vertices, boundaryKnown ? &boundaryVertices : nullptr);
    m_vertices = std::move(vertices);
    m_vertexCount = static_cast<std::int32_t>(m_vertices.size());
    m_boundaryVertexCount = boundaryKnown ? static_cast<std::int32_t>(boundaryVertices.size()) : -1;
    m_fittedBox = fittedBox;
    m_model = fit.model;
    m_modelInv = fit.modelInv;
    m_bounds = kUnitCube;
}

namespace {

void fillVertexArray(const GlVertexArray& vao, const GlBuffer& vbo, const VertexList& vertices) {
    glBindVertexArray(vao.name());
    glBindBuffer(GL_ARRAY_BUFFER, vbo.name());
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size() * sizeof(Vertex)),
                 vertices.data(), GL_STATIC_DRAW);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(Vertex), reinterpret_cast<void*>(0));
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, sizeof(Vertex), reinterpret_cast<void*>(12));
    glEnableVertexAttribArray(1);
    glBindVertexArray(0);
}

}  // namespace

void TetMeshBuffer::upload(const VertexList& vertices, const VertexList* boundary) const {
    m_context->makeCurrent();
    fillVertexArray(m_boundaryVao, m_boundaryVbo, boundary ? *boundary : VertexList());
    fillVertexArray(m_vao, m_vbo, vertices);
}

void TetMeshBuffer::draw(const Vec3& eye, float nearReach) const {
    if (!m_context->alive()) return;
    const Vec3 nearest = glm::clamp(eye, m_fittedBox.min, m_fittedBox.max);
    const bool outside = glm::length(eye - nearest) > nearReach;
    if (!outside || m_boundaryVertexCount < 0) {
        drawAll();
        return;
    }
    // From outside a closed boundary, every face turned away is behind one turned towards the eye.
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glBindVertexArray(m_boundaryVao.name());
    glDrawArrays(GL_TRIANGLES, 0, m_boundaryVertexCount);
    glDisable(GL_CULL_FACE);
    glBindVertexArray(0);
}

void TetMeshBuffer::drawAll() const {
    if (!m_context->alive()) return;
    glBindVertexArray(m_vao.name());
    glDrawArrays(GL_TRIANGLES, 0, m_vertexCount);
    glBindVertexArray(0);
}

}  // namespace korvel
