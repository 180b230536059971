#include "mesh/split_surface.h"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <limits>
#include <memory>
#include <new>

#include "base/concurrency.h"
#include "mesh/triangulation.h"

namespace korvel {

namespace {

// A face offered to the search: its corners' places in increasing order, the side of it its
// tetrahedron lies on as seen with the corners in that order, and 4 * row + face.
struct __attribute__((packed)) Offered {
    std::uint64_t key;  // (middle << 33) | (largest << 1) | side
    std::uint32_t rowAndFace;
};
static_assert(sizeof(Offered) == 12, "an offered face takes twelve bytes");

// What each row offers: every face, only the face opposite corner 3 or 2 (a piece of a wedge or
// hexahedron standing on that face, its apex there), or nothing (not kept).
// kNegative is added to a piece's offer where its volume is negative.
enum Offer : std::uint8_t {
    kNothing = 0,
    kAllFaces = 1,
    kBaseOpposite3 = 2,
    kBaseOpposite2 = 3,
    kNegative = 4
};

// Scratch of `count` elements, not cleared, mapped from the system in pages of 2 MiB where it
// has them (the faces are filed all over it) and handed back to it when done.
template <class T>
class Scratch {
public:
    explicit Scratch(std::size_t count) : m_bytes(std::max<std::size_t>(count, 1) * sizeof(T) + kHugePage) {
        m_memory = ::mmap(nullptr, m_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m_memory == MAP_FAILED) throw std::bad_alloc();
        const auto start = (reinterpret_cast<std::uintptr_t>(m_memory) + kHugePage - 1) & ~(kHugePage - 1);
        ::madvise(reinterpret_cast<void*>(start), (m_bytes - kHugePage) & ~(kHugePage - 1), MADV_HUGEPAGE);
        m_data = reinterpret_cast<T*>(start);
    }
    ~Scratch() { ::munmap(m_memory, m_bytes); }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    T* get() const { return m_data; }

private:
    static constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
    std::size_t m_bytes;
    void* m_memory = nullptr;
    T* m_data = nullptr;
};

// A list that grows a page at a time: no copy, and no room left over but in its last page.
class PagedList {
public:
    void add(std::uint32_t value) {
        if (m_fill == kPage) {
            m_pages.push_back(std::make_unique<std::uint32_t[]>(kPage));
            m_fill = 0;
        }
        m_pages.back()[m_fill++] = value;
    }
    template <class Visit>
    void forEach(Visit&& visit) const {
        for (std::size_t p = 0; p < m_pages.size(); ++p) {
            const std::size_t count = p + 1 == m_pages.size() ? m_fill : kPage;
            for (std::size_t k = 0; k < count; ++k) visit(m_pages[p][k]);
        }
    }
    void clear() {
        m_pages.clear();
        m_fill = kPage;
    }

private:
    static constexpr std::size_t kPage = std::size_t{1} << 14;
    std::vector<std::unique_ptr<std::uint32_t[]>> m_pages;
    std::size_t m_fill = kPage;
};

}  // namespace

std::optional<Surface> splitCellSurface(ArrayView<Position> positions, ArrayView<Cell> tets,
                                        const std::vector<SplitBlock>& blocks, const std::uint8_t* keep,
                                        const std::vector<std::int32_t>& welded, std::size_t faceChunk) {
    const std::size_t rows = tets.size, pointCount = positions.size;
    if (rows >= (std::size_t{1} << 30) || pointCount >= (std::size_t{1} << 31)) return std::nullopt;
    if (!welded.empty() && welded.size() != pointCount) return std::nullopt;
    const auto place = [&](std::int32_t id) {
        return welded.empty() ? id : welded[static_cast<std::size_t>(id)];
    };
    std::vector<std::uint8_t> offer(rows, kAllFaces);
    if (keep != nullptr) {
        for (std::size_t r = 0; r < rows; ++r) offer[r] = keep[r] != 0 ? kAllFaces : kNothing;
    }
    std::vector<std::uint8_t> isApex(pointCount, 0);
    std::atomic<bool> differs{false};

    // Each split wedge and hexahedron: kept whole or not at all, its corners at places of their
    // own, its apex where the layout says and at a place of its own, its pieces all turned the
    // same way about it (so that each face about the apex lies between two of them, one on each
    // side), none flat. Its pieces then offer their bases alone.
    for (const SplitBlock& block : blocks) {
        const std::size_t pieces = static_cast<std::size_t>(splitPieces(block.kind));
        if (block.firstRow > rows || block.count > (rows - block.firstRow) / pieces) return std::nullopt;
        if (block.kind == SplitKind::Pyramid) continue;  // its tetrahedra are searched as they are
        const bool wedge = block.kind == SplitKind::Wedge;
        // Pieces that hold every corner between them: a hexahedron's two opposite faces (four
        // triangles), a wedge's two triangles.
        const std::size_t cornerPieces = wedge ? 2 : 4;
        const std::size_t corners = wedge ? 6 : 8;
        std::vector<std::int32_t> apexes(block.count);
        const auto checkCells = [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end && !differs.load(std::memory_order_relaxed); ++i) {
                const std::size_t first = block.firstRow + i;
                // The one corner of the first piece that a piece on the opposite face has too.
                const Cell& bottom = tets[first];
                const Cell& top = tets[first + (wedge ? 1 : 2) * block.count];
                std::int32_t apex = -1;
                int shared = 0;
                for (const std::int32_t id : bottom) {
                    if (std::find(top.begin(), top.end(), id) != top.end()) apex = id, ++shared;
                }
                if (shared != 1) {
                    differs = true;
                    break;
                }
                apexes[i] = apex;
                const bool kept = offer[first] != kNothing;
                int turn = 0;
                bool fits = true;
                for (std::size_t k = 0; k < pieces && fits; ++k) {
                    const std::size_t row = first + k * block.count;
                    const Cell& tet = tets[row];
                    if ((offer[row] != kNothing) != kept) fits = false;
                    const bool swapped = tet[3] != apex;
                    if (swapped && tet[2] != apex) fits = false;
                    if (!fits) break;
                    // The piece's base as listed, turned for a wedge's bottom triangle, which
                    // the split lists inward.
                    const double det = cellDeterminant(positions, tet);
                    const int sign = det > 0.0 ? 1 : det < 0.0 ? -1 : 0;
                    const int own = sign * (swapped ? -1 : 1) * (wedge && k == 0 ? -1 : 1);
                    if (own == 0 || (turn != 0 && own != turn)) fits = false;
                    turn = own;
                    if (kept)
                        offer[row] = static_cast<std::uint8_t>((swapped ? kBaseOpposite2 : kBaseOpposite3) |
                                                               (sign < 0 ? kNegative : 0));
                }
                if (fits) {
                    std::int32_t seen[12];
                    std::size_t distinct = 0;
                    for (std::size_t k = 0; k < cornerPieces; ++k) {
                        const Cell& tet = tets[first + k * block.count];
                        for (const std::int32_t id : tet) {
                            if (id == apex) continue;
                            const std::int32_t at = place(id);
                            if (std::find(seen, seen + distinct, at) == seen + distinct)
                                seen[distinct++] = at;
                        }
                    }
                    fits = distinct == corners;
                }
                if (!fits) differs = true;
            }
        };
        if (block.count >= 2 * kSurfaceCellsPerThread) {
            const std::size_t half = block.count / 2;
            runBoth([&] { checkCells(0, half); }, [&] { checkCells(half, block.count); });
        } else {
            checkCells(0, block.count);
        }
        if (differs) return std::nullopt;
        for (const std::int32_t apex : apexes) {
            if (isApex[static_cast<std::size_t>(apex)] != 0) return std::nullopt;  // two cells' apex
            isApex[static_cast<std::size_t>(apex)] = 1;
        }
    }
    // An apex at the place of another point could meet faces of other cells.
    if (!welded.empty()) {
        for (std::size_t p = 0; p < pointCount; ++p) {
            const auto at = static_cast<std::size_t>(welded[p]);
            if (at != p && (isApex[at] != 0 || isApex[p] != 0)) return std::nullopt;
        }
    }

    // The faces offered, filed under their smallest place (a counting sort), then sorted within
    // each place on the other two and the side: the order the tetrahedral search gives.
    const auto offered = [&](std::size_t row, auto&& visit) {
        const std::uint8_t what = offer[row] & 3;
        if (what == kNothing) return;
        if (what == kAllFaces) {
            for (int f = 0; f < 4; ++f) visit(f);
        } else {
            visit(what == kBaseOpposite3 ? 0 : 1);  // the face without corner 3, or 2
        }
    };
    // The rows in the order they are visited: a block's cells one after the other, each cell's
    // pieces together (their faces fall under nearby places), other rows in their order; each
    // of two threads takes the first or second half of every stretch.
    struct Stretch {
        std::size_t first, count, pieces;  // rows first + k * count + i, i < count, k < pieces
    };
    std::vector<Stretch> stretches;
    {
        std::vector<Stretch> split;
        for (const SplitBlock& block : blocks)
            split.push_back({block.firstRow, block.count, static_cast<std::size_t>(splitPieces(block.kind))});
        std::sort(split.begin(), split.end(),
                  [](const Stretch& x, const Stretch& y) { return x.first < y.first; });
        std::size_t at = 0;
        for (const Stretch& stretch : split) {
            if (stretch.first < at) return std::nullopt;  // blocks that overlap
            if (stretch.first > at) stretches.push_back({at, stretch.first - at, 1});
            stretches.push_back(stretch);
            at = stretch.first + stretch.count * stretch.pieces;
        }
        if (at < rows) stretches.push_back({at, rows - at, 1});
    }
    const bool shared = rows >= kSurfaceCellsPerThread;
    const auto forRows = [&](int half, auto&& visit) {
        for (const Stretch& stretch : stretches) {
            const std::size_t middle = shared ? stretch.count / 2 : stretch.count;
            const std::size_t begin = half == 0 ? 0 : middle, end = half == 0 ? middle : stretch.count;
            for (std::size_t i = begin; i < end; ++i)
                for (std::size_t k = 0; k < stretch.pieces; ++k) visit(stretch.first + k * stretch.count + i);
        }
    };
    // Each face is filed under its smallest place, a block of 2^shift places at a time that
    // holds about faceChunk faces: the pass that counts them lists, for each block, the faces it
    // holds (4 * row + face), and each block is then filed, sorted and searched on its own.
    faceChunk = std::max<std::size_t>(faceChunk, 1);
    std::size_t offeredCount = 0;
    for (const Stretch& stretch : stretches) offeredCount += stretch.count * stretch.pieces;  // at most
    unsigned shift = 0;
    if (pointCount > 0) {
        const double perPlace = double(offeredCount) / double(pointCount);
        while (shift < 31 && double(std::size_t{2} << shift) * perPlace <= double(faceChunk)) ++shift;
    }
    const std::size_t runs = (pointCount >> shift) + 1;
    std::vector<PagedList> lists[2] = {std::vector<PagedList>(runs), std::vector<PagedList>(runs)};
    std::unique_ptr<std::uint32_t[]> counts[2] = {std::make_unique<std::uint32_t[]>(pointCount + 1),
                                                  std::make_unique<std::uint32_t[]>(pointCount + 1)};
    const auto countFaces = [&](int half) {
        std::uint32_t* const into = counts[half].get();
        std::vector<PagedList>& own = lists[half];
        forRows(half, [&](std::size_t r) {
            const Cell& tet = tets[r];
            offered(r, [&](int f) {
                const auto& c = kTetFaces[static_cast<std::size_t>(f)];
                const std::int32_t a = place(tet[c[0]]), b = place(tet[c[1]]), d = place(tet[c[2]]);
                const auto smallest = static_cast<std::size_t>(std::min({a, b, d}));
                ++into[smallest];
                own[smallest >> shift].add(static_cast<std::uint32_t>(4 * r + static_cast<std::size_t>(f)));
            });
        });
    };
    if (shared) {
        runBoth([&] { countFaces(0); }, [&] { countFaces(1); });
    } else {
        countFaces(0);
    }
    std::vector<std::uint32_t> offsets(pointCount + 1, 0);
    for (std::size_t v = 0; v < pointCount; ++v) offsets[v + 1] = offsets[v] + counts[0][v] + counts[1][v];
    counts[0].reset();
    counts[1].reset();
    const auto runStart = [&](std::size_t run) { return std::min(run << shift, pointCount); };
    std::size_t largestRun = 1;
    for (std::size_t run = 0; run < runs; ++run)
        largestRun = std::max<std::size_t>(largestRun, offsets[runStart(run + 1)] - offsets[runStart(run)]);

    // A block's faces filed with their side as the tetrahedral search tells it: the parity of
    // the sort of a face's corners' places as listed (kTetFaces lists each face and then the
    // corner left out in an even order of the tetrahedron's), turned by the sign of the volume;
    // then each place's faces sorted, and what is seen once kept. A face seen twice from two
    // sides is inside; anything else is left to the tetrahedral search.
    std::vector<Surface> pieces(runs);
    const auto findRun = [&](std::size_t run, Offered* filed, std::vector<std::uint32_t>& next) {
        const std::size_t low = runStart(run), high = runStart(run + 1);
        const std::uint32_t base = offsets[low];
        next.assign(offsets.begin() + static_cast<std::ptrdiff_t>(low),
                    offsets.begin() + static_cast<std::ptrdiff_t>(high));
        bool failed = false;
        for (const PagedList* from : {&lists[0][run], &lists[1][run]}) {
            from->forEach([&](std::uint32_t rowAndFace) {
                if (failed) return;
                const std::size_t r = rowAndFace / 4;
                const Cell& tet = tets[r];
                const std::int32_t v[4] = {place(tet[0]), place(tet[1]), place(tet[2]), place(tet[3])};
                if (v[0] == v[1] || v[0] == v[2] || v[0] == v[3] || v[1] == v[2] || v[1] == v[3] ||
                    v[2] == v[3]) {
                    failed = true;  // corners at one place: their sides are told otherwise
                    return;
                }
                unsigned negative = 0;
                if ((offer[r] & 3) == kAllFaces) {
                    const double det = cellDeterminant(positions, tet);
                    if (!(det != 0.0)) {
                        failed = true;  // flat, or a corner not finite: its side is untold
                        return;
                    }
                    negative = det < 0.0 ? 1u : 0u;
                } else {
                    negative = (offer[r] & kNegative) != 0 ? 1u : 0u;
                }
                const auto& c = kTetFaces[rowAndFace % 4];
                std::int32_t a = v[c[0]], b = v[c[1]], d = v[c[2]];
                unsigned side = negative;
                if (a > b) std::swap(a, b), side ^= 1u;
                if (b > d) std::swap(b, d), side ^= 1u;
                if (a > b) std::swap(a, b), side ^= 1u;
                filed[next[static_cast<std::size_t>(a) - low]++ - base] = {
                    (static_cast<std::uint64_t>(b) << 33) | (static_cast<std::uint64_t>(d) << 1) | side,
                    rowAndFace};
            });
        }
        if (failed) {
            differs = true;
            return;
        }
        Surface& surface = pieces[run];
        for (std::size_t p = low; p < high; ++p) {
            Offered* const begin = filed + (offsets[p] - base);
            Offered* const end = filed + (offsets[p + 1] - base);
            std::sort(begin, end, [](const Offered& x, const Offered& y) {
                return x.key != y.key ? x.key < y.key : x.rowAndFace < y.rowAndFace;
            });
            for (Offered* face = begin; face != end;) {
                Offered* last = face + 1;
                while (last != end && (last->key >> 1) == (face->key >> 1)) ++last;
                if (last - face == 1) {
                    const std::uint32_t row = face->rowAndFace / 4;
                    surface.faces.push_back(
                        outwardTetFace(positions, tets[row], static_cast<int>(face->rowAndFace % 4)));
                    surface.cellOfFace.push_back(row);
                } else if (!(last - face == 2 && ((face->key ^ face[1].key) & 1) != 0 &&
                             face->rowAndFace / 4 != face[1].rowAndFace / 4)) {
                    differs = true;
                    return;
                }
                face = last;
            }
        }
        lists[0][run].clear();
        lists[1][run].clear();
    };
    // Two threads take the blocks in turn, each with a chunk of its own.
    std::atomic<std::size_t> nextRun{0};
    const auto work = [&] {
        std::unique_ptr<Scratch<Offered>> chunk;
        std::vector<std::uint32_t> next;
        for (std::size_t run = nextRun++; run < runs && !differs.load(std::memory_order_relaxed);
             run = nextRun++) {
            if (offsets[runStart(run + 1)] == offsets[runStart(run)]) continue;
            if (!chunk) chunk = std::make_unique<Scratch<Offered>>(largestRun);
            findRun(run, chunk->get(), next);
        }
    };
    if (shared && runs > 1) {
        runBoth(work, work);
    } else {
        work();
    }
    if (differs) return std::nullopt;
    return joinSurfaces(pieces);
}

}  // namespace korvel
