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

// The sign of the cell's volume, in double precision: 1, -1, or 0 for a flat cell or one with a
// corner that is not finite.
int volumeSign(ArrayView<Position> positions, const Cell& cell) {
    const double det = cellDeterminant(positions, cell);
    return det > 0.0 ? 1 : det < 0.0 ? -1 : 0;
}

// The face of a cell (its number in kTetFaces) without the given corner.
constexpr std::uint32_t kFaceWithout[4] = {3, 2, 1, 0};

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
        const auto hashOf = [&](const Position& p) {
            std::uint32_t bits[3];
            for (std::size_t k = 0; k < 3; ++k) {
                const float v = p[k] == 0.0f ? 0.0f : p[k];
                std::memcpy(&bits[k], &v, sizeof v);
            }
            const std::uint64_t hash = (bits[0] * 0x9E3779B97F4A7C15ull) ^ (bits[1] * 0xC2B2AE3D27D4EB4Full) ^
                                       (bits[2] * 0x165667B19E3779F9ull);
            return hash ^ (hash >> 29);
        };
        // The slots are met all over the table, and the points they hold all over the points:
        // each point's slot is asked for 16 points ahead, and the point in it 8 ahead.
        constexpr std::size_t kAhead = 16;
        const auto place = [&](std::size_t half, bool& seen) {
            std::int32_t* const own = table.get() + half * halfSlots;
            std::uint64_t ahead[kAhead];
            for (std::size_t i = 0; i < kAhead && i < positions.size; ++i) {
                ahead[i] = hashOf(positions[i]);
                __builtin_prefetch(&own[ahead[i] & (halfSlots - 1)]);
            }
            for (std::size_t i = 0; i < positions.size; ++i) {
                const std::uint64_t hash = ahead[i % kAhead];
                if (i + kAhead < positions.size) {
                    ahead[i % kAhead] = hashOf(positions[i + kAhead]);
                    __builtin_prefetch(&own[ahead[i % kAhead] & (halfSlots - 1)]);
                }
                const std::int32_t held = own[ahead[(i + kAhead / 2) % kAhead] & (halfSlots - 1)];
                if (held != 0) __builtin_prefetch(&positions[static_cast<std::size_t>(held - 1)]);
                const Position& p = positions[i];
                if (std::isnan(p[0]) || std::isnan(p[1]) || std::isnan(p[2])) continue;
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

Surface joinSurfaces(std::vector<Surface>& pieces) {
    bool backFacesHidden = true;
    for (const Surface& piece : pieces) backFacesHidden &= piece.backFacesHidden;
    std::size_t faces = 0;
    std::size_t filled = 0;
    for (const Surface& piece : pieces) {
        faces += piece.faces.size();
        filled += piece.faces.empty() ? 0 : 1;
    }
    Surface surface;
    surface.backFacesHidden = backFacesHidden;
    if (filled <= 1) {
        for (Surface& piece : pieces) {
            if (!piece.faces.empty()) {
                surface.faces = std::move(piece.faces);
                surface.cellOfFace = std::move(piece.cellOfFace);
            }
        }
        return surface;
    }
    surface.faces.reserve(faces);
    surface.cellOfFace.reserve(faces);
    for (Surface& piece : pieces) {
        surface.faces.insert(surface.faces.end(), piece.faces.begin(), piece.faces.end());
        surface.cellOfFace.insert(surface.cellOfFace.end(), piece.cellOfFace.begin(), piece.cellOfFace.end());
        piece = Surface();
    }
    return surface;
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

// Each block's list of cells, in pages of a fixed size taken as the list grows: one pass over
// the cells both counts and lists them.
class CellLists {
public:
    explicit CellLists(std::size_t lists) : m_lists(lists) {}
    void add(std::size_t list, std::uint32_t cell) {
        List& to = m_lists[list];
        if (to.fill == kPage) {
            // Not cleared: each entry is written before it is read.
            to.pages.emplace_back(new std::uint32_t[kPage]);
            to.fill = 0;
        }
        to.pages.back()[to.fill++] = cell;
    }
    bool empty(std::size_t list) const { return m_lists[list].pages.empty(); }
    // Every cell of this list, then of the same list of `then`, in the order they were added,
    // each with the ones 8 and 16 ahead of it (or itself), to be asked for early.
    template <class Visit>
    void forEach(std::size_t list, const CellLists& then, Visit&& visit) const {
        for (const CellLists* lists : {this, &then}) {
            const List& from = lists->m_lists[list];
            for (std::size_t p = 0; p < from.pages.size(); ++p) {
                const std::uint32_t* const page = from.pages[p].get();
                const std::size_t count = p + 1 == from.pages.size() ? from.fill : kPage;
                for (std::size_t k = 0; k < count; ++k)
                    visit(page[k], page[k + 8 < count ? k + 8 : k], page[k + 16 < count ? k + 16 : k]);
            }
        }
    }

private:
    static constexpr std::size_t kPage = 1 << 14;
    struct List {
        std::vector<std::unique_ptr<std::uint32_t[]>> pages;
        std::size_t fill = kPage;
    };
    std::vector<List> m_lists;
};

// A filed face: its two larger corners and the side of it its cell lies on, as seen with
// the corners in increasing order, in one word ((middle << 33) | (largest << 1) | side:
// corner ids are below 2^31), and 4 * cell + face. Twelve bytes, unaligned.
struct __attribute__((packed)) Filed {
    std::uint64_t key;
    std::uint32_t cellAndFace;
};
static_assert(sizeof(Filed) == 12, "a filed face takes twelve bytes");

// The faces of one corner's bucket by their two other corners, in a table of open
// addressing, at most a quarter full: how many cells file each face, the sides they lie on
// (each side once: 1), and whether they are more than one cell. The slots of a bucket are
// told from those of the buckets before by the bucket's corner.
struct Pairs {
    static constexpr std::size_t kMost = 128;
    static constexpr unsigned kSlotBits = 9;
    static constexpr std::size_t kSlots = std::size_t{1} << kSlotBits;
    struct Slot {
        std::uint64_t face;
        std::uint32_t bucket = std::numeric_limits<std::uint32_t>::max();
        std::uint32_t cell;
        std::uint8_t count, sides, twoCells;
    };
    Slot slots[kSlots];
    std::uint16_t slotOf[kMost];
    Filed rest[kMost];
    std::uint16_t enter(const Filed& filed, std::size_t bucket) {
        const std::uint64_t face = filed.key >> 1;
        const auto side = static_cast<std::uint8_t>(filed.key & 1);
        const std::uint32_t cell = filed.cellAndFace / 4;
        const auto own = static_cast<std::uint32_t>(bucket);
        std::size_t at = static_cast<std::size_t>((face * 0x9E3779B97F4A7C15ull) >> (64 - kSlotBits));
        while (slots[at].bucket == own && slots[at].face != face) at = (at + 1) % kSlots;
        Slot& slot = slots[at];
        if (slot.bucket != own) {
            slot = {face, own, cell, 1, side, 0};
        } else {
            ++slot.count;
            slot.sides ^= side;
            slot.twoCells |= slot.cell != cell ? 1 : 0;
        }
        return static_cast<std::uint16_t>(at);
    }
};

// The surface of all of `cells`.
//
// Each face is filed under its smallest corner (a counting sort by that corner), in blocks of
// 2^k consecutive corners that hold about a chunk of faces each, so the faces being filed stay
// in the caches. Within a corner's bucket (about two dozen faces) a face met twice from its two
// sides, which is what nearly every face inside a mesh is, is found in a small table by the
// other two corners and dropped there and then; the rest are sorted on one word, those two
// corners and the side of the face the cell lies on. Only what is left (the outside, and the
// rare faces of folds, repeated cells and flat ones) is looked at closer, with the cell's
// fourth corner: the faces come out in the order of their corners, then of that corner and
// side, then of their cells.
Surface searchSurface(ArrayView<Position> positions, ArrayView<Cell> cells, std::size_t faceChunk,
                      const std::atomic<bool>* stop, const std::vector<std::int32_t>& welded) {
    const auto checkStop = [stop] {
        if (stop != nullptr && stop->load(std::memory_order_relaxed)) throw SearchStopped();
    };
    // A face entry carries its cell and the face's number in one word (checked by the callers).
    faceChunk = std::max<std::size_t>(faceChunk, 1);
    const bool shared = cells.size >= kSurfaceCellsPerThread;
    const std::size_t pointCount = positions.size;

    // A face looked at closer: the same, with the cell's corner not on the face.
    struct Entry {
        std::uint64_t face;  // the middle corner, then the largest
        // The cell's corner not on the face (its side of the face in kSideBit), then 4 * cell +
        // face (the first cell sorts first).
        std::uint64_t rest;
        std::uint32_t opposite() const { return static_cast<std::uint32_t>(rest >> 32); }
        std::uint32_t cellAndFace() const { return static_cast<std::uint32_t>(rest); }
        unsigned __int128 key() const { return (static_cast<unsigned __int128>(face) << 64) | rest; }
    };

    // The smallest corner of a cell's faces is the cell's smallest, or for the face without it
    // the second smallest.
    const auto smallestTwo = [](const Cell& cell, std::int32_t& smallest, std::int32_t& second) {
        const std::int32_t lower01 = std::min(cell[0], cell[1]), upper01 = std::max(cell[0], cell[1]);
        const std::int32_t lower23 = std::min(cell[2], cell[3]), upper23 = std::max(cell[2], cell[3]);
        smallest = std::min(lower01, lower23);
        second = std::min(std::max(lower01, lower23), std::min(upper01, upper23));
    };

    // Blocks of 2^shift corners holding at most a chunk of faces on average (4 a cell); a block
    // where the numbering crowds more faces than that is filed whole.
    unsigned shift = 0;
    if (pointCount > 0) {
        const double facesPerPoint = 4.0 * double(cells.size) / double(pointCount);
        while (shift < 31 && double(std::size_t{2} << shift) * facesPerPoint <= double(faceChunk)) ++shift;
    }
    const std::size_t runs = (pointCount >> shift) + 1;

    // One pass: each half of the cells counts the faces under each corner, and lists its cells
    // in the blocks of their two smallest corners, where they file faces, in pages of their own
    // (so the lists need no counting first), the second half's after the first's.
    const MappedArray<std::uint32_t> offsets(pointCount + 1);
    // The second half's counts, then each corner's next free slot in its block's chunk.
    const MappedArray<std::uint32_t> scratch(pointCount + 1);
    CellLists lists[2] = {CellLists(runs), CellLists(runs)};
    const std::size_t half = shared ? cells.size / 2 : cells.size;
    const auto count = [&](int h, std::uint32_t* into) {
        CellLists& own = lists[h];
        const std::size_t last = h == 0 ? half : cells.size;
        for (std::size_t i = h == 0 ? 0 : half; i < last; ++i) {
            if ((i & 0xffff) == 0) checkStop();
            std::int32_t smallest = 0, second = 0;
            smallestTwo(weldedCell(cells[i], welded), smallest, second);
            into[static_cast<std::size_t>(smallest) + 1] += 3;
            ++into[static_cast<std::size_t>(second) + 1];
            const std::size_t a = static_cast<std::size_t>(smallest) >> shift;
            const std::size_t b = static_cast<std::size_t>(second) >> shift;
            own.add(a, static_cast<std::uint32_t>(i));
            if (b != a) own.add(b, static_cast<std::uint32_t>(i));
        }
    };
    if (shared) {
        runBoth([&] { count(0, offsets.get()); }, [&] { count(1, scratch.get()); });
        for (std::size_t v = 0; v <= pointCount; ++v) offsets[v] += scratch[v];
    } else {
        count(0, offsets.get());
    }
    for (std::size_t v = 0; v < pointCount; ++v) offsets[v + 1] += offsets[v];
    const auto runStart = [&](std::size_t r) { return std::min(r << shift, pointCount); };
    std::size_t largestRun = 0;
    for (std::size_t r = 0; r < runs; ++r)
        largestRun = std::max<std::size_t>(largestRun, offsets[runStart(r + 1)] - offsets[runStart(r)]);

    // Each block's corners have slots of their own here, so blocks on two threads share it.
    std::uint32_t* const next = scratch.get();
    std::vector<Surface> pieces(runs);

    // The faces of a corner's bucket met other than once from each side: looked at with their
    // cells' fourth corners, in the order of those corners and sides, then of their cells.
    const auto closer = [&](Surface& surface, const Filed* first, const Filed* last,
                            std::vector<Entry>& group, std::vector<const Entry*>& distinct) {
        group.clear();
        for (const Filed* filed = first; filed != last; ++filed) {
            const std::uint32_t cell = filed->cellAndFace / 4, f = filed->cellAndFace % 4;
            const auto& corners = kTetFaces[f];
            const Cell welledCell = weldedCell(cells[cell], welded);
            const auto opposite =
                static_cast<std::uint32_t>(welledCell[6 - corners[0] - corners[1] - corners[2]]);
            group.push_back(
                {filed->key >> 1,
                 (static_cast<std::uint64_t>(opposite | ((filed->key & 1) != 0 ? kSideBit : 0u)) << 32) |
                     filed->cellAndFace});
        }
        std::sort(group.begin(), group.end(),
                  [](const Entry& x, const Entry& y) { return x.key() < y.key(); });
        // A face and the corner opposite it make a cell's four corners: entries that share both
        // come from cells with the same corners, and only the first listed of those counts (with
        // all its entries: a flat cell may hold the same face twice).
        distinct.clear();
        const Entry* same = nullptr;
        for (const Entry& entry : group) {
            if (same == nullptr || entry.opposite() != same->opposite()) same = &entry;
            if (entry.cellAndFace() / 4 == same->cellAndFace() / 4) distinct.push_back(&entry);
        }
        // Two cells hide the face between them when they lie on its two sides. Two on the same
        // side fold the mesh over itself, and nothing covers that side of the face: it is part
        // of the outside like the faces of one cell, and is kept once.
        std::size_t kept = distinct.size();
        if (kept == 2) {
            const bool folded = (distinct[0]->opposite() & kSideBit) == (distinct[1]->opposite() & kSideBit);
            kept = folded ? 1 : 0;
            if (folded) surface.backFacesHidden = false;
        }
        // One, or three and more, leave it in view.
        for (std::size_t k = 0; k < kept; ++k) {
            const std::uint32_t cell = distinct[k]->cellAndFace() / 4;
            surface.faces.push_back(
                outwardTetFace(positions, cells[cell], static_cast<int>(distinct[k]->cellAndFace() % 4)));
            surface.cellOfFace.push_back(cell);
        }
    };

    const auto findRun = [&](std::size_t run, Filed* entries, Pairs& pairs, std::vector<Entry>& group,
                             std::vector<const Entry*>& distinct) {
        const std::size_t low = runStart(run), high = runStart(run + 1);
        Surface& surface = pieces[run];
        const std::uint32_t base = offsets[low];
        for (std::size_t v = low; v < high; ++v) next[v] = offsets[v] - base;
        std::size_t visited = 0;
        lists[0].forEach(run, lists[1], [&](std::size_t i, std::size_t near, std::size_t far) {
            if ((++visited & 0xffff) == 0) checkStop();
            // A block's cells may lie all over the list of cells, and their corners all over
            // the points: the cell 16 ahead is asked for now, and the corners of the one 8
            // ahead (here by now), so that both are there by the time they are reached.
            __builtin_prefetch(&cells[far]);
            for (const std::int32_t corner : cells[near])
                __builtin_prefetch(&positions[static_cast<std::size_t>(corner)]);
            const Cell cell = weldedCell(cells[i], welded);
            // The cell's volume sign tells the side of each face it lies on from the order of
            // its corner indices alone. It is found here, where the cells of a block lie close
            // together, and not in the first pass, which visits the points all over.
            const int sign = volumeSign(positions, cells[i]);
            // A flat cell, or one with a corner that is not finite, has no side to tell (every
            // cell is in the block of its smallest corner, so none is missed).
            if (sign == 0) surface.backFacesHidden = false;
            const std::uint32_t negative = sign < 0 ? 1u : 0u;
            const auto file = [&](std::int32_t a, std::int32_t b, std::int32_t c, std::uint32_t side,
                                  std::uint32_t f) {
                const auto at = static_cast<std::size_t>(a);
                if (at < low || at >= high) return;
                Filed& filed = entries[next[at]++];
                filed.key =
                    (static_cast<std::uint64_t>(b) << 33) | (static_cast<std::uint64_t>(c) << 1) | side;
                filed.cellAndFace = static_cast<std::uint32_t>(4 * i + f);
            };
            // The four corners sorted (without branches: their order is anybody's guess), with
            // where each came from and the parity of the sort. Each face is then the sorted
            // corners less one, in order; moving the one left out to the end from the sorted
            // order takes as many swaps as there are corners after it.
            std::int32_t v[4] = {cell[0], cell[1], cell[2], cell[3]};
            std::uint32_t from[4] = {0, 1, 2, 3};
            std::uint32_t parity = negative;
            const auto exchange = [&](int x, int y) {
                const bool swapped = v[x] > v[y];
                const std::int32_t low = swapped ? v[y] : v[x], high = swapped ? v[x] : v[y];
                const std::uint32_t lowFrom = swapped ? from[y] : from[x],
                                    highFrom = swapped ? from[x] : from[y];
                v[x] = low, v[y] = high, from[x] = lowFrom, from[y] = highFrom;
                parity ^= swapped ? 1u : 0u;
            };
            exchange(0, 1), exchange(2, 3), exchange(0, 2), exchange(1, 3), exchange(1, 2);
            if (v[0] != v[1] && v[1] != v[2] && v[2] != v[3]) {
                file(v[1], v[2], v[3], parity ^ 1u, kFaceWithout[from[0]]);
                // Three faces under the smallest corner, taken in one step: the order of the
                // faces within a bucket is the sort's to make.
                const auto smallest = static_cast<std::size_t>(v[0]);
                if (smallest >= low && smallest < high) {
                    Filed* const at = entries + next[smallest];
                    next[smallest] += 3;
                    const auto b1 = static_cast<std::uint64_t>(v[1]), b2 = static_cast<std::uint64_t>(v[2]),
                               b3 = static_cast<std::uint64_t>(v[3]);
                    const auto cellAndFace = static_cast<std::uint32_t>(4 * i);
                    at[0] = {(b2 << 33) | (b3 << 1) | parity, cellAndFace + kFaceWithout[from[1]]};
                    at[1] = {(b1 << 33) | (b3 << 1) | (parity ^ 1u), cellAndFace + kFaceWithout[from[2]]};
                    at[2] = {(b1 << 33) | (b2 << 1) | parity, cellAndFace + kFaceWithout[from[3]]};
                }
            } else {
                // Corners repeated (a flat cell): each face sorted on its own, its side turned
                // over by each swap that sorts it, as the order of equal corners has no parity.
                for (std::uint32_t f = 0; f < 4; ++f) {
                    const auto& corners = kTetFaces[f];
                    std::int32_t a = cell[corners[0]], b = cell[corners[1]], c = cell[corners[2]];
                    // Each face lists its corners, then the opposite one, in an even order of the
                    // cell's (kTetFaces): every swap that sorts them turns the side over.
                    std::uint32_t side = negative;
                    if (a > b) std::swap(a, b), side ^= 1u;
                    if (b > c) std::swap(b, c), side ^= 1u;
                    if (a > b) std::swap(a, b), side ^= 1u;
                    file(a, b, c, side, f);
                }
            }
        });

        checkStop();
        for (std::size_t v = low; v < high; ++v) {
            Filed* const first = entries + (offsets[v] - base);
            Filed* const last = entries + (offsets[v + 1] - base);
            const auto count = static_cast<std::size_t>(last - first);
            Filed* left = first;
            Filed* leftEnd = last;
            if (count > Pairs::kMost) {
                std::sort(first, last, [](const Filed& x, const Filed& y) { return x.key < y.key; });
            } else if (count > 1) {
                // About two dozen faces, nearly all of them met once from each side by two
                // cells: those pairs are found by their corners in a small table and dropped,
                // and only the rest (a few faces, none at all inside the mesh) is sorted, by
                // insertion on one word.
                leftEnd = left = pairs.rest;
                for (std::size_t k = 0; k < count; ++k) pairs.slotOf[k] = pairs.enter(first[k], v);
                for (std::size_t k = 0; k < count; ++k) {
                    const Pairs::Slot& slot = pairs.slots[pairs.slotOf[k]];
                    *leftEnd = first[k];
                    leftEnd += slot.count == 2 && slot.sides == 1 && slot.twoCells ? 0 : 1;
                }
                for (Filed* i = left + (left != leftEnd ? 1 : 0); i < leftEnd; ++i) {
                    const Filed moving = *i;
                    Filed* j = i;
                    for (; j != left && moving.key < (j - 1)->key; --j) *j = *(j - 1);
                    *j = moving;
                }
            }
            for (Filed* face = left; face != leftEnd;) {
                Filed* end = face + 1;
                while (end != leftEnd && (end->key >> 1) == (face->key >> 1)) ++end;
                // Once from each side, by two cells: inside, out of view. Once, by one cell:
                // outside, in view.
                if (end - face == 2 && ((face->key ^ face[1].key) & 1) != 0 &&
                    face->cellAndFace / 4 != face[1].cellAndFace / 4) {
                } else if (end - face == 1) {
                    surface.faces.push_back(outwardTetFace(positions, cells[face->cellAndFace / 4],
                                                           static_cast<int>(face->cellAndFace % 4)));
                    surface.cellOfFace.push_back(face->cellAndFace / 4);
                } else {
                    closer(surface, face, end, group, distinct);
                }
                face = end;
            }
        }
    };
    // Two threads take the blocks in turn, each with a chunk of its own.
    std::atomic<std::size_t> nextRun{0};
    const auto work = [&] {
        std::unique_ptr<MappedArray<Filed>> entries;
        const std::unique_ptr<Pairs> pairs = std::make_unique<Pairs>();
        std::vector<Entry> group;
        std::vector<const Entry*> distinct;
        for (std::size_t run = nextRun++; run < runs; run = nextRun++) {
            if (lists[0].empty(run) && lists[1].empty(run)) continue;
            if (!entries) entries = std::make_unique<MappedArray<Filed>>(largestRun);
            findRun(run, entries->get(), *pairs, group, distinct);
        }
    };
    if (shared && runs > 1) {
        runBoth(work, work);
    } else {
        work();
    }

    return joinSurfaces(pieces);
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
