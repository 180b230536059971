/*
 * Carries per-tetrahedron edge masks over to surface faces: each face corner's id is looked up in
 * its cell, and the pair of cell corners opposite face corner k picks the mask bit copied to flag
 * bit k.
 */
#include "mesh/edge_flags.h"

namespace korvel {

const std::array<std::array<int, 2>, 6> kTetEdges = {{{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}}};

namespace {

// The edge index of corner pair (i, j), i != j.
constexpr int kEdgeOf[4][4] = {{-1, 0, 1, 2}, {0, -1, 3, 4}, {1, 3, -1, 5}, {2, 4, 5, -1}};

int cornerOf(const Cell& cell, std::int32_t id) {
    for (int k = 0; k < 4; ++k) {
        if (cell[k] == id) return k;
    }
    return -1;
}

}  // namespace

std::uint8_t faceEdgeFlags(const Cell& cell, const std::array<std::int32_t, 3>& face,
                           std::uint8_t cellEdgeMask) {
    int local[3];
    for (int k = 0; k < 3; ++k) local[k] = cornerOf(cell, face[k]);
    std::uint8_t flags = 0;
    for (int k = 0; k < 3; ++k) {
        // With local corners 0, 1, 2 and k = 0 the pair is (1, 2), edge 3, so mask bit 3 becomes
        // flag bit 0.
        const int a = local[(k + 1) % 3];
        const int b = local[(k + 2) % 3];
        // Must come before the lookup: -1 would index outside kEdgeOf, and equal corners would
        // give a shift by -1.
        if (a < 0 || b < 0 || a == b) continue;
        if (cellEdgeMask & (1u << kEdgeOf[a][b])) flags |= static_cast<std::uint8_t>(1u << k);
    }
    return flags;
}

std::vector<std::uint8_t> surfaceEdgeFlags(const Surface& surface, ArrayView<Cell> cells,
                                           ArrayView<std::uint8_t> cellEdgeMasks) {
    std::vector<std::uint8_t> flags(surface.faces.size());
    for (std::size_t i = 0; i < surface.faces.size(); ++i) {
        const std::uint32_t cell = surface.cellOfFace[i];
        flags[i] = faceEdgeFlags(cells[cell], surface.faces[i], cellEdgeMasks[cell]);
    }
    return flags;
}

}  // namespace korvel
