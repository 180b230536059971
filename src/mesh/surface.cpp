#include "mesh/surface.h"

#include <algorithm>

#include "base/concurrency.h"
#include "mesh/triangulation.h"

namespace korvel {

namespace {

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
    const auto kept = [&](std::size_t i) { return keep == nullptr || keep[i] != 0; };

    // Faces filed under their smallest corner (a counting sort), then each short bucket
    // sorted on the other two corners, so equal faces lie next to each other.
    struct Entry {
        std::int32_t middle;
        std::int32_t largest;
        std::int32_t opposite;  // the cell's fourth corner: two cells on one face are the same cell when it is
        std::uint32_t cell;
        std::uint32_t face;
    };
    std::vector<std::uint32_t> offsets(positions.size + 1, 0);
    std::size_t keptCells = 0;
    for (std::size_t i = 0; i < cells.size; ++i) {
        if (!kept(i)) continue;
        ++keptCells;
        const Cell& cell = cells[i];
        for (const auto& face : kTetFaces) {
            ++offsets[static_cast<std::size_t>(std::min({cell[face[0]], cell[face[1]], cell[face[2]]})) + 1];
        }
    }
    for (std::size_t v = 0; v < positions.size; ++v) offsets[v + 1] += offsets[v];
    std::vector<Entry> entries(keptCells * 4);
    {
        std::vector<std::uint32_t> next(offsets.begin(), offsets.end() - 1);
        for (std::size_t i = 0; i < cells.size; ++i) {
            if (!kept(i)) continue;
            const Cell& cell = cells[i];
            for (std::uint32_t f = 0; f < 4; ++f) {
                std::array<std::int32_t, 3> ids = {cell[kTetFaces[f][0]], cell[kTetFaces[f][1]], cell[kTetFaces[f][2]]};
                const std::int32_t opposite = cell[6 - kTetFaces[f][0] - kTetFaces[f][1] - kTetFaces[f][2]];
                std::sort(ids.begin(), ids.end());
                entries[next[static_cast<std::size_t>(ids[0])]++] = {ids[1], ids[2], opposite,
                                                                      static_cast<std::uint32_t>(i), f};
            }
        }
    }

    // The buckets are independent: the two halves of the points are scanned at the same time.
    const auto scan = [&](std::size_t firstPoint, std::size_t lastPoint, Surface& out) {
        std::vector<const Entry*> distinct;
        for (std::size_t v = firstPoint; v < lastPoint; ++v) {
            Entry* first = entries.data() + offsets[v];
            Entry* last = entries.data() + offsets[v + 1];
            std::sort(first, last, [](const Entry& x, const Entry& y) {
                if (x.middle != y.middle) return x.middle < y.middle;
                return x.largest != y.largest ? x.largest < y.largest : x.cell < y.cell;
            });
            for (Entry* run = first; run != last;) {
                Entry* end = run + 1;
                while (end != last && end->middle == run->middle && end->largest == run->largest) ++end;
                // Cells with the same four corners count once: only the first of them stays.
                distinct.clear();
                for (const Entry* entry = run; entry != end; ++entry) {
                    const bool repeated = std::any_of(distinct.begin(), distinct.end(),
                                                      [&](const Entry* other) { return other->opposite == entry->opposite; });
                    if (!repeated) distinct.push_back(entry);
                }
                // Two cells hide the face between them; one, or three and more, leave it in view.
                if (distinct.size() != 2) {
                    for (const Entry* entry : distinct) {
                        out.faces.push_back(outward(positions, cells[entry->cell], static_cast<int>(entry->face)));
                        out.cellOfFace.push_back(entry->cell);
                    }
                }
                run = end;
            }
        }
    };
    Surface surface;
    Surface upper;
    const std::size_t middlePoint = positions.size / 2;
    runBoth([&] { scan(0, middlePoint, surface); }, [&] { scan(middlePoint, positions.size, upper); });
    surface.faces.insert(surface.faces.end(), upper.faces.begin(), upper.faces.end());
    surface.cellOfFace.insert(surface.cellOfFace.end(), upper.cellOfFace.begin(), upper.cellOfFace.end());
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
