#include "mesh/surface.h"

#include <algorithm>
#include <new>
#include <stdexcept>

#include <sys/mman.h>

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

// Scratch of `count` elements mapped from the system and handed back to it when done. Freed
// to the allocator instead, a block this size could stay in its pool (glibc keeps blocks
// below its adaptive mmap threshold) and weigh on the memory of everything drawn after it.
template <class T>
class MappedArray {
public:
    explicit MappedArray(std::size_t count) : m_bytes(std::max<std::size_t>(count, 1) * sizeof(T)) {
        void* memory = ::mmap(nullptr, m_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) throw std::bad_alloc();
        m_data = static_cast<T*>(memory);
    }
    ~MappedArray() { ::munmap(m_data, m_bytes); }
    MappedArray(const MappedArray&) = delete;
    MappedArray& operator=(const MappedArray&) = delete;
    T* get() const { return m_data; }
    T& operator[](std::size_t i) const { return m_data[i]; }

private:
    std::size_t m_bytes;
    T* m_data = nullptr;
};

}  // namespace

Surface extractSurface(ArrayView<Position> positions, ArrayView<Cell> cells, const std::uint8_t* keep) {
    return extractSurface(positions, cells, keep, kSurfaceFaceChunk);
}

Surface extractSurface(ArrayView<Position> positions, ArrayView<Cell> cells, const std::uint8_t* keep,
                       std::size_t faceChunk) {
    // A face entry carries its cell and the face's number in one word.
    if (cells.size > (std::size_t{1} << 30)) throw std::length_error("too many cells for a surface");
    const auto chosen = [&](std::size_t i) { return keep == nullptr || keep[i] != 0; };
    faceChunk = std::max<std::size_t>(faceChunk, 1);

    // Faces filed under their smallest corner (a counting sort), then each short bucket sorted
    // on the other two and on the cell's fourth corner, so that equal faces lie next to each
    // other, and among them those of cells with the same four corners.
    struct Entry {
        std::int32_t middle;
        std::int32_t largest;
        std::int32_t opposite;       // the cell's corner not on the face
        std::uint32_t cellAndFace;   // 4 * cell + face, so the first listed cell sorts first
    };
    std::vector<std::uint32_t> offsets(positions.size + 1, 0);
    for (std::size_t i = 0; i < cells.size; ++i) {
        if (!chosen(i)) continue;
        const Cell& cell = cells[i];
        for (const auto& face : kTetFaces) {
            ++offsets[static_cast<std::size_t>(std::min({cell[face[0]], cell[face[1]], cell[face[2]]})) + 1];
        }
    }
    for (std::size_t v = 0; v < positions.size; ++v) offsets[v + 1] += offsets[v];

    // The buckets are taken a run of smallest corners at a time, each run as long as its faces
    // fit in the chunk (or one corner, whatever its count): a big mesh needs one more pass over
    // its cells per run, not a table of all its faces. Every bucket is whole in one run and the
    // runs go up the corners, so the faces come out as they would from a single table.
    std::vector<std::size_t> runEnds;
    std::size_t largestRun = 0;
    for (std::size_t v = 0; v < positions.size;) {
        const auto limit = static_cast<std::uint64_t>(offsets[v]) + faceChunk;
        std::size_t w = static_cast<std::size_t>(
            std::upper_bound(offsets.begin() + static_cast<std::ptrdiff_t>(v) + 1, offsets.end(), limit) -
            offsets.begin()) - 1;
        w = std::max(w, v + 1);
        largestRun = std::max<std::size_t>(largestRun, offsets[w] - offsets[v]);
        runEnds.push_back(w);
        v = w;
    }
    const MappedArray<Entry> entries(largestRun);
    std::vector<std::uint32_t> next(positions.size);

    Surface surface;
    std::vector<const Entry*> distinct;
    std::size_t runStart = 0;
    for (const std::size_t runEnd : runEnds) {
        const std::uint32_t base = offsets[runStart];
        for (std::size_t v = runStart; v < runEnd; ++v) next[v] = offsets[v] - base;
        const auto low = static_cast<std::int64_t>(runStart);
        const auto high = static_cast<std::int64_t>(runEnd);
        for (std::size_t i = 0; i < cells.size; ++i) {
            if (!chosen(i)) continue;
            const Cell& cell = cells[i];
            // A face's smallest corner is the cell's smallest, or for the face without it the
            // second smallest: cells with neither in the run have nothing to file in it.
            const std::int32_t lower01 = std::min(cell[0], cell[1]), upper01 = std::max(cell[0], cell[1]);
            const std::int32_t lower23 = std::min(cell[2], cell[3]), upper23 = std::max(cell[2], cell[3]);
            const std::int32_t smallest = std::min(lower01, lower23);
            const std::int32_t second = std::min(std::max(lower01, lower23), std::min(upper01, upper23));
            if (smallest >= high || second < low) continue;
            for (std::uint32_t f = 0; f < 4; ++f) {
                const auto& corners = kTetFaces[f];
                std::int32_t a = cell[corners[0]], b = cell[corners[1]], c = cell[corners[2]];
                if (a > b) std::swap(a, b);
                if (b > c) std::swap(b, c);
                if (a > b) std::swap(a, b);
                if (a < low || a >= high) continue;
                const std::int32_t opposite = cell[6 - corners[0] - corners[1] - corners[2]];
                entries[next[static_cast<std::size_t>(a)]++] = {b, c, opposite, static_cast<std::uint32_t>(4 * i + f)};
            }
        }

        for (std::size_t v = runStart; v < runEnd; ++v) {
            Entry* first = entries.get() + (offsets[v] - base);
            Entry* last = entries.get() + (offsets[v + 1] - base);
            std::sort(first, last, [](const Entry& x, const Entry& y) {
                if (x.middle != y.middle) return x.middle < y.middle;
                if (x.largest != y.largest) return x.largest < y.largest;
                if (x.opposite != y.opposite) return x.opposite < y.opposite;
                return x.cellAndFace < y.cellAndFace;
            });
            for (Entry* run = first; run != last;) {
                Entry* end = run + 1;
                while (end != last && end->middle == run->middle && end->largest == run->largest) ++end;
                // A face and the corner opposite it make a cell's four corners: entries that share
                // both come from cells with the same corners, and only the first listed of those
                // counts (with all its entries: a flat cell may hold the same face twice).
                distinct.clear();
                const Entry* group = nullptr;
                for (const Entry* entry = run; entry != end; ++entry) {
                    if (group == nullptr || entry->opposite != group->opposite) group = entry;
                    if (entry->cellAndFace / 4 == group->cellAndFace / 4) distinct.push_back(entry);
                }
                // Two cells hide the face between them; one, or three and more, leave it in view.
                if (distinct.size() != 2) {
                    for (const Entry* entry : distinct) {
                        const std::uint32_t cell = entry->cellAndFace / 4;
                        surface.faces.push_back(
                            outward(positions, cells[cell], static_cast<int>(entry->cellAndFace % 4)));
                        surface.cellOfFace.push_back(cell);
                    }
                }
                run = end;
            }
        }
        runStart = runEnd;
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
