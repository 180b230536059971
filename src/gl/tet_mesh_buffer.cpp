#include "gl/tet_mesh_buffer.h"

#include <new>
#include <stdexcept>
#include <vector>

namespace korvel {

namespace {

const BoundingBox kUnitCube{Vec3(-1.0f), Vec3(1.0f)};

// Below this many cells the boundary is found before bufferCells returns.
constexpr std::size_t kCellsSearchedAside = 20000;

// The position then the normal, three floats each, in one interleaved record.
constexpr GLuint kPositionAttribute = 0;
constexpr GLuint kNormalAttribute = 1;
constexpr std::size_t kNormalOffset = sizeof(Vec3);

void fillVertexArray(const GlVertexArray& vao, const GlBuffer& vbo, const VertexList& vertices) {
    glBindVertexArray(vao.name());
    glBindBuffer(GL_ARRAY_BUFFER, vbo.name());
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size() * sizeof(Vertex)), vertices.data(),
                 GL_STATIC_DRAW);
    glVertexAttribPointer(kPositionAttribute, 3, GL_FLOAT, GL_FALSE, sizeof(Vertex),
                          reinterpret_cast<void*>(0));
    glEnableVertexAttribArray(kPositionAttribute);
    glVertexAttribPointer(kNormalAttribute, 3, GL_FLOAT, GL_FALSE, sizeof(Vertex),
                          reinterpret_cast<void*>(kNormalOffset));
    glEnableVertexAttribArray(kNormalAttribute);
    glBindVertexArray(0);
}

}  // namespace

TetMeshBuffer::TetMeshBuffer(std::shared_ptr<GlContext> context) : m_context(std::move(context)) {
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
    // Refusals come before anything changes.
    checkCells(positions, cells);
    BuiltMesh fitted;
    fitMesh(positions, fitted);
    const bool worthIt = boundaryWorthFinding(positions.size, cells.size);
    const bool aside = cells.size >= kCellsSearchedAside && worthIt;
    auto found = std::make_shared<std::optional<Boundary>>();
    if (!aside && worthIt) *found = findBoundary(positions, cells);

    // A search still running for the previous mesh is of no use now: it stops.
    if (m_search) {
        m_stop->store(true);
        m_search.reset();
        // Should the upload fail below, the previous mesh is drawn whole from then on.
        m_found = std::make_shared<std::optional<Boundary>>();
    }
    // A mesh of the size of the one before is written over it, here and in the GL store:
    // nothing is allocated, so nothing can fail any more, and memory that is already there
    // is far cheaper to write than new pages. Any other mesh is built aside first, so that a
    // failure (no memory here or in the driver) leaves the previous one in place.
    const bool inPlace = cells.size > 0 && 12 * cells.size == m_vertices.size() && m_vbo.name() != 0;
    VertexList triangles;
    if (inPlace) {
        triangulateCellsInto(positions, cells, m_vertices.data());
    } else {
        triangles = triangulateCells(positions, cells);
    }
    // The new mesh's search runs while the triangles are uploaded and after bufferCells returns.
    std::unique_ptr<BackgroundWork> search;
    std::shared_ptr<std::atomic<bool>> stop;
    if (aside) {
        try {
            // The caller's arrays are only borrowed for this call: the search takes copies.
            auto input = std::make_shared<std::pair<std::vector<Position>, std::vector<Cell>>>(
                std::vector<Position>(positions.begin(), positions.end()),
                std::vector<Cell>(cells.begin(), cells.end()));
            stop = std::make_shared<std::atomic<bool>>(false);
            search = std::make_unique<BackgroundWork>(
                [input, found, stop] { *found = findBoundary(input->first, input->second, stop.get()); });
        } catch (const std::bad_alloc&) {
            // The boundary only makes drawing cheaper: without memory for the search, none.
        }
    }
    try {
        if (!inPlace) {
            upload(triangles);
            m_vertices = std::move(triangles);
        } else if (!refill()) {
            upload(m_vertices);
        }
    } catch (...) {
        if (search) stop->store(true);
        throw;
    }
    m_search = std::move(search);
    m_stop = std::move(stop);
    m_vertexCount = static_cast<std::int32_t>(m_vertices.size());
    m_boundaryVertexCount = -1;
    m_boundaryCulledCount = 0;
    m_boundaryVbo = GlBuffer();
    m_boundaryVao = GlVertexArray();
    m_found = std::move(found);
    m_fittedBox = fitted.fittedBox;
    m_everyPointFinite = fitted.everyPointFinite;
    m_model = fitted.fit.model;
    m_modelInv = fitted.fit.modelInv;
    m_bounds = kUnitCube;
}

bool TetMeshBuffer::refill() {
    while (glGetError() != GL_NO_ERROR) {
    }
    glBindBuffer(GL_ARRAY_BUFFER, m_vbo.name());
    glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(m_vertices.size() * sizeof(Vertex)),
                    m_vertices.data());
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return glGetError() == GL_NO_ERROR;
}

void TetMeshBuffer::settleBoundary(bool uploadFound) const {
    if (m_search) {
        try {
            m_search->wait();
        } catch (const std::exception&) {
            m_found->reset();
        }
        m_search.reset();
    }
    if (!uploadFound || !m_found || !m_found->has_value()) return;
    // Into new buffers first: if the driver cannot hold them, every triangle is drawn instead.
    const Boundary& boundary = **m_found;
    GlBuffer vbo(m_context);
    GlVertexArray vao(m_context);
    while (glGetError() != GL_NO_ERROR) {
    }
    fillVertexArray(vao, vbo, boundary.triangles);
    if (glGetError() != GL_OUT_OF_MEMORY) {
        m_boundaryVbo = std::move(vbo);
        m_boundaryVao = std::move(vao);
        m_boundaryVertexCount = static_cast<std::int32_t>(boundary.triangles.size());
        m_boundaryCulledCount = static_cast<std::int32_t>(boundary.culled);
    }
    m_found.reset();
}

bool TetMeshBuffer::hasBoundary() const {
    settleBoundary(false);
    return m_boundaryVertexCount >= 0 || (m_found && m_found->has_value());
}

void TetMeshBuffer::upload(const VertexList& triangles) {
    // Into new buffers first: if the driver cannot hold the data it says so only through the
    // error state, and the mesh drawn until now must stay as it was.
    GlBuffer vbo(m_context);
    GlVertexArray vao(m_context);
    while (glGetError() != GL_NO_ERROR) {
    }
    fillVertexArray(vao, vbo, triangles);
    if (glGetError() == GL_OUT_OF_MEMORY) throw std::bad_alloc();
    m_vbo = std::move(vbo);
    m_vao = std::move(vao);
}

void TetMeshBuffer::draw(const Vec3& eye, float nearReach) const {
    if (!m_context->alive()) return;
    settleBoundary(true);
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
