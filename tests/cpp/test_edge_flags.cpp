/*
 * Checks how a cell's edge mask becomes drawing flags on its triangular faces, first for single
 * faces in a table and then for a whole extracted surface. A mask has one bit for each of a
 * tetrahedron's six edges. A face's flags have three bits, where bit k stands for the edge
 * opposite the face's corner k, so they depend on the order in which the face lists its corners.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "mesh/edge_flags.h"
#include "mesh/surface.h"

using namespace korvel;

TEST(EdgeFlags, AFaceDrawsTheEdgesItsCellMarks) {
    const Cell cell = {40, 41, 42, 43};
    struct Case {
        const char* what;
        std::array<std::int32_t, 3> face;
        // From bit 0 upwards the mask's edges are 0-1, 0-2, 0-3, 1-2, 1-3 and 2-3, numbered by
        // place in the cell and not by point id. So 0b001001 marks 0-1 and 1-2, which on face {40,
        // 41, 42} lie opposite corners 2 and 0 and give 0b101.
        std::uint8_t mask;
        std::uint8_t flags;
    };
    const Case cases[] = {
        {"every edge of a tetrahedron", {40, 41, 42}, kAllTetEdges, 0b111},
        {"edge 0-1 lies opposite the face's third corner", {40, 41, 42}, 0b000001, 0b100},
        {"the same edge, the face turned once", {42, 40, 41}, 0b000001, 0b001},
        {"the same edge, the face turned twice", {41, 42, 40}, 0b000001, 0b010},
        {"edge 2-3, on a face through corner 3", {43, 41, 42}, 0b100000, 0b010},
        {"an edge of another face", {40, 41, 42}, 0b000100, 0b000},
        {"a split hexahedron's piece: the two sides of its base", {40, 41, 42}, 0b001001, 0b101},
        {"a corner that is not the cell's", {40, 41, 99}, kAllTetEdges, 0b100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(faceEdgeFlags(cell, c.face, c.mask), c.flags);
    }
}

TEST(EdgeFlags, EveryFaceOfASurfaceGetsItsCellsFlags) {
    // Two tetrahedra sharing the face (0, 1, 2): the first has all its edges, the second
    // only those through point 4.
    const std::vector<Position> positions = {
        {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.2f, 0.2f, 1}, {0.2f, 0.2f, -1}};
    const std::vector<Cell> cells = {{0, 1, 2, 3}, {0, 2, 1, 4}};
    const std::vector<std::uint8_t> masks = {kAllTetEdges, 0b110100};  // edges 0-4, 2-4, 1-4 of {0, 2, 1, 4}
    const Surface surface = extractSurface(positions, cells);
    const std::vector<std::uint8_t> flags = surfaceEdgeFlags(surface, cells, masks);
    // Two tetrahedra have eight faces; the shared one counts in both and is left out, which leaves
    // six.
    ASSERT_EQ(flags.size(), 6u);
    for (std::size_t i = 0; i < flags.size(); ++i) {
        if (surface.cellOfFace[i] == 0) {
            EXPECT_EQ(flags[i], 0b111);
            continue;
        }
        // The second cell's faces all pass through point 4: the edge opposite 4 is not drawn,
        // the two through it are.
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(bool(flags[i] & (1 << k)), surface.faces[i][k] != 4) << "face " << i << " corner " << k;
        }
    }
}
