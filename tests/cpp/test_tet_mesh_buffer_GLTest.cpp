/*
 * Checks that TetMeshBuffer keeps its vertex list, its GL store and its model matrix in step as
 * meshes are loaded, replaced and refused. Each test opens a window first and builds the buffer on
 * that window's context, so the buffer is destroyed before the window. The helpers read the store
 * back from the driver, which lets the tests compare it with the list in memory.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "gl_test_support.h"
#include "mesh/triangulation.h"

using namespace korvel;
using namespace korvel::testing;

namespace {

// The size of the buffer's own vertex buffer, as the driver holds it.
GLint bufferBytes(const TetMeshBuffer& buffer) {
    const CurrentContext current(*buffer.context());
    // A failed query leaves this untouched, and -1 can't match an expected size.
    GLint size = -1;
    glBindBuffer(GL_ARRAY_BUFFER, buffer.vertexBuffer().name());
    glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return size;
}

// The records in the buffer's GL store, as the driver holds them.
VertexList storedRecords(const TetMeshBuffer& buffer) {
    const CurrentContext current(*buffer.context());
    VertexList records(static_cast<std::size_t>(buffer.vertexCount()));
    glBindBuffer(GL_ARRAY_BUFFER, buffer.vertexBuffer().name());
    glGetBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(records.size() * sizeof(Vertex)),
                       records.data());
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return records;
}

// Exact comparison, without a tolerance. The sizes are compared first because std::equal reads as
// many records from b as a has.
bool same(const VertexList& a, const VertexList& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](const Vertex& x, const Vertex& y) {
               return x.position == y.position && x.normal == y.normal;
           });
}

}  // namespace

TEST(TetMeshBufferGLTest, FreshBufferHoldsTheDefaultTetrahedron) {
    Window window(200, 150, false);
    TetMeshBuffer buffer(window.context());
    EXPECT_EQ(buffer.vertexCount(), 12);
    // Four faces of three corners give 12 records, each 24 bytes: a position and a normal of three
    // floats.
    EXPECT_EQ(bufferBytes(buffer), 12 * 24);
    EXPECT_EQ(buffer.getModel()[0][0], 2.0f);
    EXPECT_EQ(buffer.getModel()[3][3], 1.0f);
    EXPECT_EQ(buffer.getModelInv()[1][1], 0.5f);
    EXPECT_EQ(buffer.getBounds().min, Vec3(-1));
    EXPECT_EQ(buffer.getBounds().max, Vec3(1));
    // Record 3 opens the second triangle. Its normal is not of unit length.
    EXPECT_EQ(buffer.vertices()[3].normal, Vec3(0, 0.5f, -1));
}

TEST(TetMeshBufferGLTest, LoadsReplaceTheMeshAndRefusalsKeepIt) {
    Window window(200, 150, false);
    TetMeshBuffer buffer(window.context());
    const std::vector<Position> positions = {{0, 0, 0}, {4, 0, 0}, {0, 4, 0}, {0, 0, 4}, {4, 4, 4}};
    const std::vector<Cell> cells = {{0, 1, 2, 3}, {1, 2, 3, 4}};
    buffer.bufferCells(positions, cells);
    EXPECT_EQ(buffer.vertexCount(), 24);
    EXPECT_EQ(bufferBytes(buffer), 24 * 24);
    // A copy, since later loads change the buffer's own list.
    const VertexList once = buffer.vertices();
    const Mat4 model = buffer.getModel();
    // Loading the same mesh again must replace the records, not append to them.
    buffer.bufferCells(positions, cells);
    EXPECT_EQ(buffer.vertices().size(), once.size());
    EXPECT_EQ(buffer.getModel(), model);
    // The longest side is 4 and is scaled to 2, hence 0.5.
    EXPECT_FLOAT_EQ(model[0][0], 0.5f);
    // A mesh of the same size is written over the previous one, in memory and in the store alike.
    std::vector<Position> moved = positions;
    for (Position& p : moved) p[1] += 2.0f;
    buffer.bufferCells(moved, cells);
    EXPECT_EQ(buffer.vertices()[0].position, Vec3(0, 2, 0));
    EXPECT_TRUE(same(storedRecords(buffer), buffer.vertices()));
    EXPECT_TRUE(same(buffer.vertices(), triangulateCells(moved, cells)));
    buffer.bufferCells(positions, cells);
    EXPECT_TRUE(same(storedRecords(buffer), once));

    // Five points allow indices 0 to 4, so 5 and -1 are refused, as are cells without any points.
    // The checks after these show that count, store size and matrix are still those of the last
    // good load.
    EXPECT_THROW(buffer.bufferCells(positions, std::vector<Cell>{{0, 1, 2, 5}}), std::invalid_argument);
    EXPECT_THROW(buffer.bufferCells(positions, std::vector<Cell>{{0, -1, 2, 3}}), std::invalid_argument);
    EXPECT_THROW(buffer.bufferCells(std::vector<Position>{}, cells), std::invalid_argument);
    EXPECT_EQ(buffer.vertexCount(), 24);
    EXPECT_EQ(bufferBytes(buffer), 24 * 24);
    EXPECT_EQ(buffer.getModel(), model);
}

TEST(TetMeshBufferGLTest, EmptyMeshesDrawNothingWithIdentityOrFittedMatrices) {
    Window window(200, 150, false);
    TetMeshBuffer buffer(window.context());
    buffer.bufferCells(std::vector<Position>{}, std::vector<Cell>{});
    EXPECT_EQ(buffer.vertexCount(), 0);
    EXPECT_EQ(buffer.getModel(), Mat4(1.0f));
    EXPECT_EQ(buffer.getBounds().max, Vec3(1));

    // Points without cells draw nothing but still set the matrix: a longest side of 8 gives 2 / 8
    // = 0.25.
    buffer.bufferCells(std::vector<Position>{{0, 0, 0}, {8, 0, 0}}, std::vector<Cell>{});
    EXPECT_EQ(buffer.vertexCount(), 0);
    EXPECT_FLOAT_EQ(buffer.getModel()[0][0], 0.25f);
}
