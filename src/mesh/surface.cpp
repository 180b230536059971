#include "mesh/surface.h"

#include <algorithm>
#include <numeric>

#include "mesh/triangulation.h"

namespace korvel {

namespace {

using Key = std::array<std::int32_t, 4>;

Key sortedCorners(const Cell& cell) {
    Key key = cell;
    std::sort(key.begin(), key.end());
    return key;
}

// The cells to look at: the kept ones, each distinct set of four corners once.
std::vector<std::uint32_t> distinctKeptCells(ArrayView<Cell> cells, const std::uint8_t* keep) {
    std::vector<std::uint32_t> chosen;
    chosen.reserve(cells.size);
    for (std::size_t i = 0; i < cells.size; ++i) {
        if (keep == nullptr || keep[i] != 0) chosen.push_back(static_cast<std::uint32_t>(i));
    }
    std::vector<Key> keys(chosen.size());
    for (std::size_t i = 0; i < chosen.size(); ++i) keys[i] = sortedCorners(cells[chosen[i]]);
    std::vector<std::uint32_t> order(chosen.size());
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        return keys[a] != keys[b] ? keys[a] < keys[b] : a < b;
    });
    std::vector<std::uint8_t> repeated(chosen.size(), 0);
    for (std::size_t i = 1; i < order.size(); ++i) {
        if (keys[order[i]] == keys[order[i - 1]]) repeated[order[i]] = 1;
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        if (!repeated[i]) chosen[kept++] = chosen[i];
    }
    chosen.resize(kept);
    return chosen;
}

// Turns a face of a cell to face away from the cell's fourth corner (in double precision; a
// flat cell keeps the order it has).
std::array<std::int32_t, 3> outward(ArrayView<Position> positions, const Cell& cell, int face) {
    const auto& corners = kTetFaces[static_cast<std::size_t>(face)];
    std::array<std::int32_t, 3> ids = {cell[corners[0]], cell[corners[1]], cell[corners[2]]};
    const int opposite = 6 - corners[0] - corners[1] - corners[2];
    const auto at = [&](std::int32_t id) { return positions[static_cast<std::size_t>(id)]; };
    const Position& a = at(ids[0]);
    const Position& b = at(ids[1]);
    const Position& c = at(ids[2]);
    const Position& d = at(cell[opposite]);
    double u[3], v[3], w[3];
    for (int k = 0; k < 3; ++k) {
        u[k] = double(b[k]) - a[k];
        v[k] = double(c[k]) - a[k];
        w[k] = double(d[k]) - a[k];
    }
    const double towardsOpposite = (u[1] * v[2] - u[2] * v[1]) * w[0] + (u[2] * v[0] - u[0] * v[2]) * w[1] +
                                   (u[0] * v[1] - u[1] * v[0]) * w[2];
    if (towardsOpposite > 0.0) std::swap(ids[1], ids[2]);
    return ids;
}

}  // namespace

Surface extractSurface(ArrayView<Position> positions, ArrayView<Cell> cells, const std::uint8_t* keep) {
    const std::vector<std::uint32_t> chosen = distinctKeptCells(cells, keep);

    // Faces filed under their smallest corner (a counting sort), then each short bucket
    // sorted on the other two corners, so equal faces lie next to each other.
    struct Entry {
        std::int32_t middle;
        std::int32_t largest;
        std::uint32_t cell;
        std::uint32_t face;
    };
    std::vector<std::uint32_t> offsets(positions.size + 1, 0);
    for (const std::uint32_t i : chosen) {
        for (const auto& face : kTetFaces) {
            const Cell& cell = cells[i];
            ++offsets[static_cast<std::size_t>(std::min({cell[face[0]], cell[face[1]], cell[face[2]]})) + 1];
        }
    }
    for (std::size_t v = 0; v < positions.size; ++v) offsets[v + 1] += offsets[v];
    std::vector<Entry> entries(chosen.size() * 4);
    {
        std::vector<std::uint32_t> next(offsets.begin(), offsets.end() - 1);
        for (const std::uint32_t i : chosen) {
            for (std::uint32_t f = 0; f < 4; ++f) {
                const Cell& cell = cells[i];
                std::array<std::int32_t, 3> ids = {cell[kTetFaces[f][0]], cell[kTetFaces[f][1]], cell[kTetFaces[f][2]]};
                std::sort(ids.begin(), ids.end());
                entries[next[static_cast<std::size_t>(ids[0])]++] = {ids[1], ids[2], i, f};
            }
        }
    }

    Surface surface;
    const auto keepFace = [&](const Entry& entry) {
        surface.faces.push_back(outward(positions, cells[entry.cell], static_cast<int>(entry.face)));
        surface.cellOfFace.push_back(entry.cell);
    };
    for (std::size_t v = 0; v < positions.size; ++v) {
        Entry* first = entries.data() + offsets[v];
        Entry* last = entries.data() + offsets[v + 1];
        std::sort(first, last, [](const Entry& x, const Entry& y) {
            return x.middle != y.middle ? x.middle < y.middle : x.largest < y.largest;
        });
        for (Entry* run = first; run != last;) {
            Entry* end = run + 1;
            while (end != last && end->middle == run->middle && end->largest == run->largest) ++end;
            // Two cells hide the face between them; one, or three and more, leave it in view.
            if (end - run != 2) {
                for (Entry* entry = run; entry != end; ++entry) keepFace(*entry);
            }
            run = end;
        }
    }
    return surface;
}

std::vector<std::uint8_t> cellsBelowPlane(ArrayView<Position> positions, ArrayView<Cell> cells, const Vec3& origin,
                                          const Vec3& normal) {
    std::vector<double> side(positions.size);
    for (std::size_t i = 0; i < positions.size; ++i) {
        const Position& p = positions[i];
        side[i] = double(normal.x) * (double(p[0]) - origin.x) + double(normal.y) * (double(p[1]) - origin.y) +
                  double(normal.z) * (double(p[2]) - origin.z);
    }
    std::vector<std::uint8_t> keep(cells.size);
    for (std::size_t c = 0; c < cells.size; ++c) {
        const Cell& cell = cells[c];
        keep[c] = (side[static_cast<std::size_t>(cell[0])] < 0.0 || side[static_cast<std::size_t>(cell[1])] < 0.0 ||
                   side[static_cast<std::size_t>(cell[2])] < 0.0 || side[static_cast<std::size_t>(cell[3])] < 0.0)
                      ? 1
                      : 0;
    }
    return keep;
}

}  // namespace korvel
