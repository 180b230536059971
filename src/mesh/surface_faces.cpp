#include "mesh/surface_faces.h"

#include <algorithm>
#include <cmath>

#include "mesh/triangulation.h"

namespace korvel {

namespace {

// A face filed under its smallest vertex index: the two larger indices, and the record
// number of its first corner with the face's orientation in the lowest bit.
struct FaceEntry {
    std::int32_t middle;
    std::int32_t largest;
    std::uint32_t recordAndSide;
};

// The sign of the tetrahedron's volume, in double precision; 0 for a flat or non-finite one.
int orientation(ArrayView<Position> positions, const Cell& cell) {
    const auto at = [&](int corner) { return positions[static_cast<std::size_t>(cell[corner])]; };
    const Position& p0 = at(0);
    double e[3][3];
    for (int k = 1; k < 4; ++k) {
        for (int axis = 0; axis < 3; ++axis) e[k - 1][axis] = double(at(k)[axis]) - double(p0[axis]);
    }
    const double det = e[0][0] * (e[1][1] * e[2][2] - e[1][2] * e[2][1]) -
                       e[0][1] * (e[1][0] * e[2][2] - e[1][2] * e[2][0]) +
                       e[0][2] * (e[1][0] * e[2][1] - e[1][1] * e[2][0]);
    if (!std::isfinite(det) || det == 0.0) return 0;
    return det > 0.0 ? 1 : -1;
}

// Sorts three indices ascending and says whether that took an odd permutation.
bool sortThree(std::int32_t& a, std::int32_t& b, std::int32_t& c) {
    bool odd = false;
    if (a > b) std::swap(a, b), odd = !odd;
    if (b > c) std::swap(b, c), odd = !odd;
    if (a > b) std::swap(a, b), odd = !odd;
    return odd;
}

}  // namespace

std::optional<std::vector<BoundaryFace>> findBoundaryFaces(ArrayView<Position> positions,
                                                           ArrayView<Cell> cells, std::size_t mostFaces) {
    const std::size_t faceCount = cells.size * 4;
    // 1 for a tetrahedron of negative volume, whose faces as listed in kTetFaces are wound
    // counter-clockwise seen from outside; those of a positive one are seen so from inside.
    std::vector<std::uint8_t> sides(cells.size);
    std::vector<std::uint32_t> offsets(positions.size + 1, 0);
    for (std::size_t i = 0; i < cells.size; ++i) {
        const int sign = orientation(positions, cells[i]);
        if (sign == 0) return std::nullopt;
        sides[i] = sign < 0 ? 1 : 0;
        for (const auto& face : kTetFaces) {
            const std::int32_t smallest =
                std::min(cells[i][face[0]], std::min(cells[i][face[1]], cells[i][face[2]]));
            ++offsets[static_cast<std::size_t>(smallest) + 1];
        }
    }
    for (std::size_t v = 0; v < positions.size; ++v) offsets[v + 1] += offsets[v];

    // Counting sort by the smallest index, then each (short) bucket sorted on the other two.
    std::vector<FaceEntry> entries(faceCount);
    {
        std::vector<std::uint32_t> next(offsets.begin(), offsets.end() - 1);
        for (std::size_t i = 0; i < cells.size; ++i) {
            for (std::size_t f = 0; f < 4; ++f) {
                std::int32_t a = cells[i][kTetFaces[f][0]];
                std::int32_t b = cells[i][kTetFaces[f][1]];
                std::int32_t c = cells[i][kTetFaces[f][2]];
                const bool odd = sortThree(a, b, c);
                const auto record = static_cast<std::uint32_t>(12 * i + 3 * f);
                const std::uint32_t side = (odd ? 1u : 0u) ^ sides[i];
                entries[next[static_cast<std::size_t>(a)]++] = {b, c, (record << 1) | side};
            }
        }
    }

    std::vector<BoundaryFace> boundary;
    for (std::size_t v = 0; v < positions.size; ++v) {
        FaceEntry* first = entries.data() + offsets[v];
        FaceEntry* last = entries.data() + offsets[v + 1];
        std::sort(first, last, [](const FaceEntry& x, const FaceEntry& y) {
            return x.middle != y.middle ? x.middle < y.middle : x.largest < y.largest;
        });
        for (FaceEntry* run = first; run != last;) {
            FaceEntry* end = run + 1;
            while (end != last && end->middle == run->middle && end->largest == run->largest) ++end;
            const std::ptrdiff_t count = end - run;
            if (count > 2) return std::nullopt;
            if (count == 2) {
                if (((run[0].recordAndSide ^ run[1].recordAndSide) & 1u) == 0) return std::nullopt;
            } else {
                if (boundary.size() == mostFaces) return std::nullopt;
                const std::uint32_t record = run->recordAndSide >> 1;
                boundary.push_back({record, sides[record / 12] == 0});
            }
            run = end;
        }
    }
    return boundary;
}

}  // namespace korvel
