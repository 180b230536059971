#include "mesh/surface.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>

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

// The sign of the cell's volume, in double precision: 1, -1, or 0 for a flat cell or one with a
// corner that is not finite.
int volumeSign(ArrayView<Position> positions, const Cell& cell) {
    const double det = cellDeterminant(positions, cell);
    return det > 0.0 ? 1 : det < 0.0 ? -1 : 0;
}

// A face entry's opposite corner carries, in its sign bit (point indices are never negative),
// the side of the face the cell lies on, as seen with the face's corners in increasing order.
constexpr std::uint32_t kSideBit = 0x80000000u;

// Zeroed scratch of `count` elements mapped from the system and handed back to it when done.
// Freed to the allocator instead, a block this size could stay in its pool (glibc keeps blocks
// below its adaptive mmap threshold) and weigh on the memory of everything drawn after it.
// A big one asks for pages of 2 MiB: the search reads and writes these arrays all over (in
// the order of the cells, not of the points), and small pages cost it a miss of the address
// cache on most of those accesses, and a fault for every 4 KiB when first written.
template <class T>
class MappedArray {
public:
    explicit MappedArray(std::size_t count)
        : m_count(count), m_bytes(std::max<std::size_t>(count, 1) * sizeof(T)) {
        constexpr std::size_t kHugePage = std::size_t{2} << 20;
        const bool huge = m_bytes >= kHugePage;
        // A huge page must start on a boundary of its size: map one more and use the part
        // that starts on one.
        m_mapped = huge ? m_bytes + kHugePage : m_bytes;
        void* memory = ::mmap(nullptr, m_mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) throw std::bad_alloc();
        m_memory = memory;
        auto start = reinterpret_cast<std::uintptr_t>(memory);
        if (huge) {
            start = (start + kHugePage - 1) & ~(std::uintptr_t{kHugePage} - 1);
            // Where the system has no pages that size, this changes nothing.
            ::madvise(reinterpret_cast<void*>(start), m_bytes & ~(kHugePage - 1), MADV_HUGEPAGE);
        }
        m_data = reinterpret_cast<T*>(start);
    }
    ~MappedArray() { ::munmap(m_memory, m_mapped); }
    MappedArray(const MappedArray&) = delete;
    MappedArray& operator=(const MappedArray&) = delete;
    T* get() const { return m_data; }
    T* begin() const { return m_data; }
    T* end() const { return m_data + m_count; }
    T& operator[](std::size_t i) const { return m_data[i]; }

private:
    std::size_t m_count;
    std::size_t m_bytes;
    std::size_t m_mapped = 0;
    void* m_memory = nullptr;
    T* m_data = nullptr;
};

// A cell's corners as the search sees them: each point replaced by the first point at the
// same place, when some points share a place.
Cell weldedCell(const Cell& cell, const std::vector<std::int32_t>& welded) {
    if (welded.empty()) return cell;
    return {welded[static_cast<std::size_t>(cell[0])], welded[static_cast<std::size_t>(cell[1])],
            welded[static_cast<std::size_t>(cell[2])], welded[static_cast<std::size_t>(cell[3])]};
}

}  // namespace

std::vector<std::int32_t> coincidentPoints(ArrayView<Position> positions) {
    if (positions.size > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        throw std::length_error("too many points");
    // Open addressing over a table at most half full; -0 and 0 are one place, NaN is nowhere.
    // Big sets of points are shared between two threads by the top bit of the hash, each with
    // half of the table: points at one place have one hash, so each thread meets the first of
    // them first, as a single pass would.
    const bool shared = positions.size >= kSurfaceCellsPerThread;
    std::size_t slots = 16;
    while (slots < 2 * positions.size) slots *= 2;
    const std::size_t halfSlots = shared ? slots / 2 : slots;
    // Each slot holds 1 + the index of the first point at its place, or 0 while empty; so does
    // each point's entry in `first` once another point is found at its place before it.
    const MappedArray<std::int32_t> first(positions.size);
    bool found[2] = {false, false};
    {
        const MappedArray<std::int32_t> table(slots);
        const auto place = [&](std::size_t half, bool& seen) {
            std::int32_t* const own = table.get() + half * halfSlots;
            for (std::size_t i = 0; i < positions.size; ++i) {
                const Position& p = positions[i];
                if (std::isnan(p[0]) || std::isnan(p[1]) || std::isnan(p[2])) continue;
                std::uint32_t bits[3];
                for (std::size_t k = 0; k < 3; ++k) {
                    const float v = p[k] == 0.0f ? 0.0f : p[k];
                    std::memcpy(&bits[k], &v, sizeof v);
                }
                std::uint64_t hash = (bits[0] * 0x9E3779B97F4A7C15ull) ^ (bits[1] * 0xC2B2AE3D27D4EB4Full) ^
                                     (bits[2] * 0x165667B19E3779F9ull);
                hash ^= hash >> 29;
                if (shared && (hash >> 63) != half) continue;
                for (std::size_t slot = hash & (halfSlots - 1);; slot = (slot + 1) & (halfSlots - 1)) {
                    const std::int32_t other = own[slot] - 1;
                    if (other < 0) {
                        own[slot] = static_cast<std::int32_t>(i) + 1;
                        break;
                    }
                    const Position& q = positions[static_cast<std::size_t>(other)];
                    if (q[0] == p[0] && q[1] == p[1] && q[2] == p[2]) {
                        first[i] = other + 1;
                        seen = true;
                        break;
                    }
                }
            }
        };
        if (shared) {
            runBoth([&] { place(0, found[0]); }, [&] { place(1, found[1]); });
        } else {
            place(0, found[0]);
        }
    }  // the table goes before the answer is made
    std::vector<std::int32_t> welded;
    if (found[0] || found[1]) {
        welded.resize(positions.size);
        for (std::size_t j = 0; j < positions.size; ++j)
            welded[j] = first[j] != 0 ? first[j] - 1 : static_cast<std::int32_t>(j);
    }
    return welded;
}

Surface extractSurface(ArrayView<Position> positions, ArrayView<Cell> cells, const std::uint8_t* keep) {
    return extractSurface(positions, cells, keep, kSurfaceFaceChunk);
}

Surface extractSurface(ArrayView<Position> positions, ArrayView<Cell> cells, const std::uint8_t* keep,
                       std::size_t faceChunk) {
    return extractSurface(positions, cells, keep, faceChunk, nullptr);
}

namespace {

Surface searchSurface(ArrayView<Position> positions, ArrayView<Cell> cells, std::size_t faceChunk,
                      const std::atomic<bool>* stop, const std::vector<std::int32_t>& welded);

// The kept cells alone, in their order, searched as a mesh of their own; each face then
// names its cell in the whole mesh. The order of the cells is kept, so the surface is the one
// a search of the whole mesh under the mask finds, face for face.
Surface searchKept(ArrayView<Position> positions, ArrayView<Cell> cells, const std::uint8_t* keep,
                   std::size_t faceChunk, const std::atomic<bool>* stop,
                   const std::vector<std::int32_t>& welded) {
    if (keep == nullptr) return searchSurface(positions, cells, faceChunk, stop, welded);
    std::vector<std::uint32_t> ids;
    for (std::size_t i = 0; i < cells.size; ++i) {
        if (keep[i] != 0) ids.push_back(static_cast<std::uint32_t>(i));
    }
    if (ids.size() == cells.size) return searchSurface(positions, cells, faceChunk, stop, welded);
    std::vector<Cell> kept(ids.size());
    for (std::size_t k = 0; k < ids.size(); ++k) kept[k] = cells[ids[k]];
    Surface surface =
        searchSurface(positions, ArrayView<Cell>(kept.data(), kept.size()), faceChunk, stop, welded);
    for (std::uint32_t& cell : surface.cellOfFace) cell = ids[cell];
    return surface;
}

}  // namespace

Surface extractSurface(ArrayView<Position> positions, ArrayView<Cell> cells, const std::uint8_t* keep,
                       std::size_t faceChunk, const std::atomic<bool>* stop) {
    if (cells.size > (std::size_t{1} << 30)) throw std::length_error("too many cells for a surface");
    // Faces meet where their corners are at the same places, whether or not the cells share
    // the points: files that give every cell points of its own (as t8code's do) have a surface too.
    return searchKept(positions, cells, keep, faceChunk, stop, coincidentPoints(positions));
}

Surface extractSurface(ArrayView<Position> positions, ArrayView<Cell> cells, const std::uint8_t* keep,
                       const std::vector<std::int32_t>& welded) {
    if (cells.size > (std::size_t{1} << 30)) throw std::length_error("too many cells for a surface");
    if (!welded.empty() && welded.size() != positions.size)
        throw std::invalid_argument("the welded points come one per point");
    return searchKept(positions, cells, keep, kSurfaceFaceChunk, nullptr, welded);
}

namespace {

// The surface of all of `cells`.
Surface searchSurface(ArrayView<Position> positions, ArrayView<Cell> cells, std::size_t faceChunk,
                      const std::atomic<bool>* stop, const std::vector<std::int32_t>& welded) {
    const auto checkStop = [stop] {
        if (stop != nullptr && stop->load(std::memory_order_relaxed)) throw SearchStopped();
    };
    // A face entry carries its cell and the face's number in one word (checked by the callers).
    faceChunk = std::max<std::size_t>(faceChunk, 1);
    const bool shared = cells.size >= kSurfaceCellsPerThread;

    // Faces filed under their smallest corner (a counting sort), then each short bucket sorted
    // on the other two and on the cell's fourth corner, so that equal faces lie next to each
    // other, and among them those of cells with the same four corners.
    // Corner ids are never negative: each pair is one word, compared at once.
    struct Entry {
        std::uint64_t face;  // the middle corner, then the largest
        // The cell's corner not on the face (its side of the face in kSideBit), then 4 * cell +
        // face (the first cell sorts first).
        std::uint64_t rest;
        std::uint32_t opposite() const { return static_cast<std::uint32_t>(rest >> 32); }
        std::uint32_t cellAndFace() const { return static_cast<std::uint32_t>(rest); }
        // Both words at once: no two entries are equal (each has a face of a cell of its own).
        unsigned __int128 key() const { return (static_cast<unsigned __int128>(face) << 64) | rest; }
    };
    // A bucket holds about two dozen entries (the faces around a point): sorted by insertion,
    // on one key, they take a fraction of the general sort's time.
    const auto sortEntries = [](Entry* first, Entry* last) {
        if (last - first > 48) {
            std::sort(first, last, [](const Entry& x, const Entry& y) { return x.key() < y.key(); });
            return;
        }
        for (Entry* i = first + (first != last ? 1 : 0); i < last; ++i) {
            const Entry moving = *i;
            const unsigned __int128 key = moving.key();
            Entry* j = i;
            for (; j != first && key < (j - 1)->key(); --j) *j = *(j - 1);
            *j = moving;
        }
    };
    // The smallest corner of a cell's faces is the cell's smallest, or for the face without it
    // the second smallest.
    const auto smallestTwo = [](const Cell& cell, std::int32_t& smallest, std::int32_t& second) {
        const std::int32_t lower01 = std::min(cell[0], cell[1]), upper01 = std::max(cell[0], cell[1]);
        const std::int32_t lower23 = std::min(cell[2], cell[3]), upper23 = std::max(cell[2], cell[3]);
        smallest = std::min(lower01, lower23);
        second = std::min(std::max(lower01, lower23), std::min(upper01, upper23));
    };
    const MappedArray<std::uint32_t> offsets(positions.size + 1);
    // The second half's counts, then each vertex's next free slot in its run's chunk.
    const MappedArray<std::uint32_t> scratch(positions.size + 1);
    const auto count = [&](std::size_t first, std::size_t last, std::uint32_t* into) {
        for (std::size_t i = first; i < last; ++i) {
            if ((i & 0xffff) == 0) checkStop();
            std::int32_t smallest = 0, second = 0;
            smallestTwo(weldedCell(cells[i], welded), smallest, second);
            into[static_cast<std::size_t>(smallest) + 1] += 3;
            ++into[static_cast<std::size_t>(second) + 1];
        }
    };
    if (shared) {
        runBoth([&] { count(0, cells.size / 2, offsets.get()); },
                [&] { count(cells.size / 2, cells.size, scratch.get()); });
        for (std::size_t v = 0; v <= positions.size; ++v) offsets[v] += scratch[v];
    } else {
        count(0, cells.size, offsets.get());
    }
    for (std::size_t v = 0; v < positions.size; ++v) offsets[v + 1] += offsets[v];

    // The buckets are taken a run of smallest corners at a time, each run as long as its faces
    // fit in the chunk (or one corner, whatever its count): a big mesh needs a chunk of its
    // faces at a time, not a table of all of them. Every bucket is whole in one run and the runs
    // are joined in the order of their corners, so the faces come out as they would from a
    // single table.
    std::vector<std::size_t> runStarts;
    std::vector<std::size_t> runEnds;
    std::size_t largestRun = 0;
    for (std::size_t v = 0; v < positions.size;) {
        const auto limit = static_cast<std::uint64_t>(offsets[v]) + faceChunk;
        std::size_t w =
            static_cast<std::size_t>(std::upper_bound(offsets.begin() + v + 1, offsets.end(), limit) -
                                     offsets.begin()) -
            1;
        w = std::max(w, v + 1);
        largestRun = std::max<std::size_t>(largestRun, offsets[w] - offsets[v]);
        runStarts.push_back(v);
        runEnds.push_back(w);
        v = w;
    }
    // Each cell files faces in the runs of its two smallest corners. Lists of each run's
    // cells (most cells are in one) let a run visit its own cells only: three passes over the
    // cells in all, however many runs the chunk makes.
    const std::size_t runs = runEnds.size();
    const MappedArray<std::uint32_t> runOfPoint(positions.size);
    for (std::size_t r = 0; r < runs; ++r) {
        std::fill(runOfPoint.begin() + runStarts[r], runOfPoint.begin() + runEnds[r],
                  static_cast<std::uint32_t>(r));
    }
    const auto runOf = [&](std::int32_t v) {
        return static_cast<std::size_t>(runOfPoint[static_cast<std::size_t>(v)]);
    };
    // Each half of the cells counts, then lists, its own: the second half's cells follow the
    // first's in each run's list.
    std::vector<std::uint32_t> halfCounts[2] = {std::vector<std::uint32_t>(runs, 0),
                                                std::vector<std::uint32_t>(runs, 0)};
    const auto forEachRun = [&](std::size_t first, std::size_t last, auto&& take) {
        for (std::size_t i = first; i < last; ++i) {
            if ((i & 0xffff) == 0) checkStop();
            std::int32_t smallest = 0, second = 0;
            smallestTwo(weldedCell(cells[i], welded), smallest, second);
            const std::size_t a = runOf(smallest), b = runOf(second);
            take(a, i);
            if (b != a) take(b, i);
        }
    };
    const std::size_t half = shared ? cells.size / 2 : cells.size;
    const auto countHalf = [&](int h) {
        std::uint32_t* counts = halfCounts[h].data();
        forEachRun(h == 0 ? 0 : half, h == 0 ? half : cells.size,
                   [counts](std::size_t run, std::size_t) { ++counts[run]; });
    };
    if (shared) {
        runBoth([&] { countHalf(0); }, [&] { countHalf(1); });
    } else {
        countHalf(0);
    }
    std::vector<std::uint64_t> runCellStart(runs + 1, 0);
    for (std::size_t r = 0; r < runs; ++r)
        runCellStart[r + 1] = runCellStart[r] + halfCounts[0][r] + halfCounts[1][r];
    const MappedArray<std::uint32_t> runCells(static_cast<std::size_t>(runCellStart[runs]));
    const auto listHalf = [&](int h) {
        std::vector<std::uint64_t> cursor(runs);
        for (std::size_t r = 0; r < runs; ++r) cursor[r] = runCellStart[r] + (h == 0 ? 0 : halfCounts[0][r]);
        forEachRun(h == 0 ? 0 : half, h == 0 ? half : cells.size, [&](std::size_t run, std::size_t i) {
            runCells[cursor[run]++] = static_cast<std::uint32_t>(i);
        });
    };
    if (shared) {
        runBoth([&] { listHalf(0); }, [&] { listHalf(1); });
    } else {
        listHalf(0);
    }

    // Each run's vertices have slots of their own here, so runs on two threads share it.
    std::uint32_t* const next = scratch.get();
    std::vector<Surface> pieces(runs);

    const auto findRun = [&](std::size_t run, Entry* entries, std::vector<const Entry*>& distinct) {
        const std::size_t runStart = runStarts[run], runEnd = runEnds[run];
        Surface& surface = pieces[run];
        const std::uint32_t base = offsets[runStart];
        for (std::size_t v = runStart; v < runEnd; ++v) next[v] = offsets[v] - base;
        const auto low = static_cast<std::int64_t>(runStart);
        const auto high = static_cast<std::int64_t>(runEnd);
        for (std::uint64_t k = runCellStart[run]; k < runCellStart[run + 1]; ++k) {
            if ((k & 0xffff) == 0) checkStop();
            const std::size_t i = runCells[static_cast<std::size_t>(k)];
            // A run's cells lie all over the list of cells: the one a few ahead is asked for
            // now, so that it is there by the time it is reached.
            constexpr std::uint64_t kAhead = 16;
            if (k + kAhead < runCellStart[run + 1])
                __builtin_prefetch(&cells[runCells[static_cast<std::size_t>(k + kAhead)]]);
            const Cell cell = weldedCell(cells[i], welded);
            // The cell's volume sign tells the side of each face it lies on from the order of
            // its corner indices alone. It is found here, where the cells of a run lie close
            // together, and not in the first pass, which visits the points all over.
            const int sign = volumeSign(positions, cells[i]);
            // A flat cell, or one with a corner that is not finite, has no side to tell (every
            // cell is in the run of its smallest corner, so none is missed).
            if (sign == 0) surface.backFacesHidden = false;
            const std::uint32_t negative = sign < 0 ? 1u : 0u;
            for (std::uint32_t f = 0; f < 4; ++f) {
                const auto& corners = kTetFaces[f];
                std::int32_t a = cell[corners[0]], b = cell[corners[1]], c = cell[corners[2]];
                // Each face lists its corners, then the opposite one, in an even order of the
                // cell's (kTetFaces): every swap that sorts them turns the side over.
                std::uint32_t side = negative;
                if (a > b) std::swap(a, b), side ^= 1u;
                if (b > c) std::swap(b, c), side ^= 1u;
                if (a > b) std::swap(a, b), side ^= 1u;
                if (a < low || a >= high) continue;
                const auto opposite =
                    static_cast<std::uint32_t>(cell[6 - corners[0] - corners[1] - corners[2]]);
                entries[next[static_cast<std::size_t>(a)]++] = {
                    (static_cast<std::uint64_t>(b) << 32) | static_cast<std::uint32_t>(c),
                    (static_cast<std::uint64_t>(opposite | (side != 0 ? kSideBit : 0u)) << 32) |
                        static_cast<std::uint32_t>(4 * i + f)};
            }
        }

        checkStop();
        for (std::size_t v = runStart; v < runEnd; ++v) {
            Entry* first = entries + (offsets[v] - base);
            Entry* last = entries + (offsets[v + 1] - base);
            sortEntries(first, last);
            for (Entry* run = first; run != last;) {
                Entry* end = run + 1;
                while (end != last && end->face == run->face) ++end;
                // A face and the corner opposite it make a cell's four corners: entries that share
                // both come from cells with the same corners, and only the first listed of those
                // counts (with all its entries: a flat cell may hold the same face twice).
                distinct.clear();
                const Entry* group = nullptr;
                for (const Entry* entry = run; entry != end; ++entry) {
                    if (group == nullptr || entry->opposite() != group->opposite()) group = entry;
                    if (entry->cellAndFace() / 4 == group->cellAndFace() / 4) distinct.push_back(entry);
                }
                // Two cells hide the face between them when they lie on its two sides. Two on
                // the same side fold the mesh over itself, and nothing covers that side of the
                // face: it is part of the outside like the faces of one cell, and is kept once.
                std::size_t kept = distinct.size();
                if (kept == 2) {
                    const bool folded =
                        (distinct[0]->opposite() & kSideBit) == (distinct[1]->opposite() & kSideBit);
                    kept = folded ? 1 : 0;
                    if (folded) surface.backFacesHidden = false;
                }
                // One, or three and more, leave it in view.
                if (kept != 0) {
                    distinct.resize(kept);
                    for (const Entry* entry : distinct) {
                        const std::uint32_t cell = entry->cellAndFace() / 4;
                        surface.faces.push_back(
                            outward(positions, cells[cell], static_cast<int>(entry->cellAndFace() % 4)));
                        surface.cellOfFace.push_back(cell);
                    }
                }
                run = end;
            }
        }
    };
    // Two threads take the runs in turn, each with a chunk of its own.
    std::atomic<std::size_t> nextRun{0};
    const auto work = [&] {
        std::unique_ptr<MappedArray<Entry>> entries;
        std::vector<const Entry*> distinct;
        for (std::size_t run = nextRun++; run < runEnds.size(); run = nextRun++) {
            if (!entries) entries = std::make_unique<MappedArray<Entry>>(largestRun);
            findRun(run, entries->get(), distinct);
        }
    };
    if (shared && runEnds.size() > 1) {
        runBoth(work, work);
    } else {
        work();
    }

    bool backFacesHidden = true;
    for (const Surface& piece : pieces) backFacesHidden &= piece.backFacesHidden;
    if (pieces.size() == 1) {
        pieces[0].backFacesHidden = backFacesHidden;
        return std::move(pieces[0]);
    }
    Surface surface;
    surface.backFacesHidden = backFacesHidden;
    std::size_t faces = 0;
    for (const Surface& piece : pieces) faces += piece.faces.size();
    surface.faces.reserve(faces);
    surface.cellOfFace.reserve(faces);
    for (Surface& piece : pieces) {
        surface.faces.insert(surface.faces.end(), piece.faces.begin(), piece.faces.end());
        surface.cellOfFace.insert(surface.cellOfFace.end(), piece.cellOfFace.begin(), piece.cellOfFace.end());
        piece = Surface();
    }
    return surface;
}

}  // namespace

std::vector<std::uint8_t> cellsBelowPlane(ArrayView<Position> positions, ArrayView<Cell> cells,
                                          const Vec3& origin, const Vec3& normal) {
    std::vector<double> side(positions.size);
    for (std::size_t i = 0; i < positions.size; ++i) {
        const Position& p = positions[i];
        side[i] = double(normal.x) * (double(p[0]) - origin.x) +
                  double(normal.y) * (double(p[1]) - origin.y) + double(normal.z) * (double(p[2]) - origin.z);
    }
    std::vector<std::uint8_t> keep(cells.size);
    for (std::size_t c = 0; c < cells.size; ++c) {
        const Cell& cell = cells[c];
        keep[c] =
            (side[static_cast<std::size_t>(cell[0])] < 0.0 || side[static_cast<std::size_t>(cell[1])] < 0.0 ||
             side[static_cast<std::size_t>(cell[2])] < 0.0 || side[static_cast<std::size_t>(cell[3])] < 0.0)
                ? 1
                : 0;
    }
    return keep;
}

}  // namespace korvel
