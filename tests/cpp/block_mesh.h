#pragma once

#include <vector>

#include "base/geometry_types.h"

namespace korvel::testing {

struct BlockMesh {
    std::vector<Position> positions;
    std::vector<Cell> cells;
};

// A block of n*n*n unit cubes, corners (i, j, k) in 0..n, each cube split into six
// tetrahedra around its main diagonal; neighbouring cubes split their shared faces alike.
// `place` maps a corner's grid coordinates to its position.
template <class Place>
BlockMesh makeBlock(int n, Place place) {
    BlockMesh mesh;
    const auto id = [n](int i, int j, int k) { return (k * (n + 1) + j) * (n + 1) + i; };
    for (int k = 0; k <= n; ++k)
        for (int j = 0; j <= n; ++j)
            for (int i = 0; i <= n; ++i) mesh.positions.push_back(place(i, j, k));
    const int kuhn[6][4] = {{0, 1, 3, 7}, {0, 1, 7, 5}, {0, 2, 7, 3},
                            {0, 2, 6, 7}, {0, 4, 5, 7}, {0, 4, 7, 6}};
    for (int k = 0; k < n; ++k)
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                int c[8];
                for (int v = 0; v < 8; ++v) c[v] = id(i + (v & 1), j + ((v >> 1) & 1), k + ((v >> 2) & 1));
                for (const auto& t : kuhn) mesh.cells.push_back({c[t[0]], c[t[1]], c[t[2]], c[t[3]]});
            }
    return mesh;
}

inline BlockMesh makeBlock(int n) {
    return makeBlock(n, [](int i, int j, int k) { return Position{float(i), float(j), float(k)}; });
}

}  // namespace korvel::testing
