#include "mesh/point_locator.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <thread>

#include "base/cell_indices.h"
#include "base/concurrency.h"

namespace korvel {

namespace {

// Each cell's box is widened by this fraction of its own size before it is filed, so that a
// point a tolerance outside the cell still finds it from the next cube.
constexpr double kBoxMargin = 1e-6;
// Cell entries allowed per cell before the grid is made coarser: slivers that span the mesh
// (a cell as long as the box) must not fill every cube.
constexpr std::size_t kEntriesPerCell = 64;
// Queries below this many points stay on one thread.
constexpr std::size_t kMinChunk = 16384;

struct CellBox {
    Point3d low;
    Point3d high;
    bool finite;
};

CellBox cellBox(ArrayView<Point3d> positions, const Cell& cell) {
    CellBox box{positions[static_cast<std::size_t>(cell[0])], positions[static_cast<std::size_t>(cell[0])],
                true};
    for (int k = 1; k < 4; ++k) {
        const Point3d& p = positions[static_cast<std::size_t>(cell[k])];
        for (int axis = 0; axis < 3; ++axis) {
            box.low[axis] = std::min(box.low[axis], p[axis]);
            box.high[axis] = std::max(box.high[axis], p[axis]);
        }
    }
    for (int axis = 0; axis < 3; ++axis)
        box.finite &= std::isfinite(box.low[axis]) && std::isfinite(box.high[axis]);
    return box;
}

int maxDepth() {
    static const int depth = [] {
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        int d = 0;
        while ((1u << d) < cores && d < 4) ++d;
        return d;
    }();
    return depth;
}

// Runs work(begin, end) over [0, count), halving the range onto runBoth's helpers while the
// halves stay big enough to be worth a thread.
template <class Work>
void splitRange(std::size_t begin, std::size_t end, int depth, const Work& work) {
    if (end - begin < 2 * kMinChunk || depth >= maxDepth()) {
        work(begin, end);
        return;
    }
    const std::size_t middle = begin + (end - begin) / 2;
    runBoth([&] { splitRange(begin, middle, depth + 1, work); },
            [&] { splitRange(middle, end, depth + 1, work); });
}

}  // namespace

PointLocator::PointLocator(ArrayView<Point3d> positions, ArrayView<Cell> cells)
    : m_positions(positions.begin(), positions.end()), m_cells(cells.begin(), cells.end()) {
    checkCellIndices(reinterpret_cast<const std::int32_t*>(m_cells.data()), m_cells.size(),
                     m_positions.size());
    if (m_cells.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        throw std::invalid_argument("a point locator takes at most 2^31 - 1 cells");
    // The cells are filed in two halves at once, each with counts of its own, and the second
    // half's entries of a cube follow the first's, so that the grid is the one a single pass
    // makes. Cell boxes are found again in each pass rather than held (56 bytes a cell).
    const std::size_t middle = m_cells.size() / 2;
    const std::size_t halves[3] = {0, middle, m_cells.size()};
    const auto inHalves = [&](const auto& work) { runBoth([&] { work(0); }, [&] { work(1); }); };

    // The box of every cell whose corners are finite.
    CellBox bounds[2] = {{{0, 0, 0}, {0, 0, 0}, false}, {{0, 0, 0}, {0, 0, 0}, false}};
    inHalves([&](int half) {
        CellBox& box = bounds[half];
        for (std::size_t c = halves[half]; c < halves[half + 1]; ++c) {
            const CellBox cell = cellBox(m_positions, m_cells[c]);
            if (!cell.finite) continue;
            if (!box.finite) box = cell;
            for (int axis = 0; axis < 3; ++axis) {
                box.low[axis] = std::min(box.low[axis], cell.low[axis]);
                box.high[axis] = std::max(box.high[axis], cell.high[axis]);
            }
        }
    });
    for (const CellBox& box : bounds) {
        if (!box.finite) continue;
        if (m_empty) {
            m_low = box.low;
            m_high = box.high;
            m_empty = false;
        }
        for (int axis = 0; axis < 3; ++axis) {
            m_low[axis] = std::min(m_low[axis], box.low[axis]);
            m_high[axis] = std::max(m_high[axis], box.high[axis]);
        }
    }
    if (m_empty) {
        m_firstEntry.assign(2, 0);
        return;
    }
    Point3d extent = sub(m_high, m_low);
    const double span = std::max({extent[0], extent[1], extent[2]});
    for (int axis = 0; axis < 3; ++axis) {
        m_low[axis] -= kBoxMargin * span;
        m_high[axis] += kBoxMargin * span;
    }
    extent = sub(m_high, m_low);
    m_origin = m_low;

    // Calls visit(cube) for every cube that the widened box of cell c meets, and returns their
    // number (zero for a cell with a corner that is not finite).
    const auto eachCube = [&](std::size_t c, const auto& visit) -> std::size_t {
        const CellBox box = cellBox(m_positions, m_cells[c]);
        if (!box.finite) return 0;
        std::size_t lo[3], hi[3];
        for (int axis = 0; axis < 3; ++axis) {
            const double margin = kBoxMargin * (box.high[axis] - box.low[axis]) + 1e-12 * span;
            const double a = (box.low[axis] - margin - m_origin[axis]) * m_inverseStep[axis];
            const double b = (box.high[axis] + margin - m_origin[axis]) * m_inverseStep[axis];
            const double top = double(m_dims[axis] - 1);
            lo[axis] = static_cast<std::size_t>(std::clamp(std::floor(a), 0.0, top));
            hi[axis] = static_cast<std::size_t>(std::clamp(std::floor(b), 0.0, top));
        }
        for (std::size_t k = lo[2]; k <= hi[2]; ++k)
            for (std::size_t j = lo[1]; j <= hi[1]; ++j)
                for (std::size_t i = lo[0]; i <= hi[0]; ++i) visit((k * m_dims[1] + j) * m_dims[0] + i);
        return (hi[0] - lo[0] + 1) * (hi[1] - lo[1] + 1) * (hi[2] - lo[2] + 1);
    };

    // A quarter as many cubes as cells: a cube's list stays short (about ten cells of a
    // block) at less than half the memory of one cube per cell, for a few per cent more time.
    std::size_t target = std::max<std::size_t>(1, m_cells.size() / 4);
    const std::size_t entryLimit = kEntriesPerCell * m_cells.size() + 1;
    std::vector<std::uint32_t> counts[2];
    for (;;) {
        // Cubes as near to cubic as the box allows, about `target` of them.
        const double volume = extent[0] * extent[1] * extent[2];
        const double side =
            volume > 0.0 ? std::cbrt(volume / double(target)) : span / std::cbrt(double(target));
        std::size_t cubes = 1;
        for (int axis = 0; axis < 3; ++axis) {
            const double n = side > 0.0 ? std::ceil(extent[axis] / side) : 1.0;
            m_dims[axis] = static_cast<std::size_t>(std::clamp(n, 1.0, 1024.0));
            m_inverseStep[axis] = extent[axis] > 0.0 ? double(m_dims[axis]) / extent[axis] : 0.0;
            cubes *= m_dims[axis];
        }
        std::size_t totals[2] = {0, 0};
        inHalves([&](int half) {
            std::vector<std::uint32_t>& count = counts[half];
            count.assign(cubes, 0);
            for (std::size_t c = halves[half]; c < halves[half + 1] && totals[half] < entryLimit; ++c)
                totals[half] += eachCube(c, [&](std::size_t cube) { ++count[cube]; });
        });
        if (totals[0] + totals[1] < entryLimit || cubes == 1) break;
        target = std::max<std::size_t>(1, target / 8);
    }

    const std::size_t cubes = counts[0].size();
    m_firstEntry.assign(cubes + 1, 0);
    for (std::size_t cube = 0; cube < cubes; ++cube)
        m_firstEntry[cube + 1] = m_firstEntry[cube] + counts[0][cube] + counts[1][cube];
    m_entries.resize(m_firstEntry.back());
    // Where each half writes next: the first half from a cube's start, the second after it.
    for (std::size_t cube = 0; cube < cubes; ++cube) {
        counts[1][cube] = m_firstEntry[cube] + counts[0][cube];
        counts[0][cube] = m_firstEntry[cube];
    }
    inHalves([&](int half) {
        std::vector<std::uint32_t>& next = counts[half];
        for (std::size_t c = halves[half]; c < halves[half + 1]; ++c)
            eachCube(c, [&](std::size_t cube) { m_entries[next[cube]++] = static_cast<std::int32_t>(c); });
    });
}

std::array<double, 4> PointLocator::cellWeights(ArrayView<Point3d> positions, const Cell& ids,
                                                const Point3d& point) {
    const Point3d& a = positions[static_cast<std::size_t>(ids[0])];
    const Point3d e1 = sub(positions[static_cast<std::size_t>(ids[1])], a);
    const Point3d e2 = sub(positions[static_cast<std::size_t>(ids[2])], a);
    const Point3d e3 = sub(positions[static_cast<std::size_t>(ids[3])], a);
    const Point3d q = sub(point, a);
    const Point3d n23 = cross(e2, e3);
    const double det = dot(e1, n23);
    if (!(std::abs(det) > 0.0) || !std::isfinite(det)) {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        return {nan, nan, nan, nan};
    }
    const double w1 = dot(q, n23) / det;
    const double w2 = dot(q, cross(e3, e1)) / det;
    const double w3 = dot(q, cross(e1, e2)) / det;
    return {1.0 - w1 - w2 - w3, w1, w2, w3};
}

std::size_t PointLocator::cubeOf(const Point3d& point) const {
    if (m_empty) return kNoCube;
    std::size_t index[3];
    for (int axis = 0; axis < 3; ++axis) {
        // Written so that NaN fails too.
        if (!(point[axis] >= m_low[axis] && point[axis] <= m_high[axis])) return kNoCube;
        const double at = std::floor((point[axis] - m_origin[axis]) * m_inverseStep[axis]);
        index[axis] = static_cast<std::size_t>(std::clamp(at, 0.0, double(m_dims[axis] - 1)));
    }
    return (index[2] * m_dims[1] + index[1]) * m_dims[0] + index[0];
}

PointLocation PointLocator::locate(const Point3d& point, double tolerance) const {
    return locateIn(cubeOf(point), point, tolerance);
}

PointLocation PointLocator::locateIn(std::size_t cube, const Point3d& point, double tolerance) const {
    PointLocation found;
    if (cube == kNoCube) return found;
    double best = -std::numeric_limits<double>::infinity();
    for (std::uint32_t e = m_firstEntry[cube]; e < m_firstEntry[cube + 1]; ++e) {
        const std::size_t cell = static_cast<std::size_t>(m_entries[e]);
        const std::array<double, 4> w = weights(cell, point);
        const double least = std::min({w[0], w[1], w[2], w[3]});
        if (!(least > best)) continue;  // NaN weights (a flat cell) never win
        best = least;
        found.cell = static_cast<std::int64_t>(cell);
        found.weights = w;
        if (least >= 0.0) return found;
    }
    if (!(best >= -tolerance)) found = PointLocation{};
    return found;
}

void PointLocator::locateAll(ArrayView<Point3d> points, std::int64_t* cells, std::array<double, 4>* weights,
                             double tolerance) const {
    const auto write = [&](std::size_t i, std::size_t cube) {
        const PointLocation found = locateIn(cube, points[i], tolerance);
        cells[i] = found.cell;
        weights[i] = found.weights;
    };
    const std::size_t cubes = m_firstEntry.size() - 1;
    if (points.size < kMinChunk || points.size > std::numeric_limits<std::uint32_t>::max()) {
        for (std::size_t i = 0; i < points.size; ++i) write(i, cubeOf(points[i]));
        return;
    }
    // Points taken cube by cube (a counting sort of their cubes), so that neighbours in the
    // work are neighbours in the mesh and its cells stay in the cache: scattered probes would
    // otherwise fetch every cell from memory.
    std::vector<std::uint32_t> cubeOfPoint(points.size);
    std::vector<std::uint32_t> start(cubes + 2, 0);
    for (std::size_t i = 0; i < points.size; ++i) {
        const std::size_t cube = cubeOf(points[i]);
        cubeOfPoint[i] = static_cast<std::uint32_t>(cube == kNoCube ? cubes : cube);
        ++start[cubeOfPoint[i] + 1];
    }
    for (std::size_t cube = 0; cube <= cubes; ++cube) start[cube + 1] += start[cube];
    std::vector<std::uint32_t> order(points.size);
    for (std::size_t i = 0; i < points.size; ++i)
        order[start[cubeOfPoint[i]]++] = static_cast<std::uint32_t>(i);
    splitRange(0, points.size, 0, [&](std::size_t begin, std::size_t end) {
        for (std::size_t k = begin; k < end; ++k) {
            const std::size_t i = order[k];
            write(i, cubeOfPoint[i] == cubes ? kNoCube : cubeOfPoint[i]);
        }
    });
}

namespace {

// The best cell found so far for a point, as PointLocator::locate ranks them: the first that
// holds it strictly, otherwise the one it lies least outside of.
struct Candidate {
    PointLocation location;
    double least = -std::numeric_limits<double>::infinity();
    bool strict() const { return least >= 0.0; }
};

}  // namespace

void locateFew(ArrayView<Point3d> positions, ArrayView<Cell> cells, ArrayView<Point3d> points,
               std::int64_t* cellsOut, std::array<double, 4>* weightsOut, double tolerance) {
    checkCellIndices(reinterpret_cast<const std::int32_t*>(cells.data), cells.size, positions.size);
    // The points' own grid: about one cube per point over the box of the finite ones.
    Point3d low{0, 0, 0}, high{0, 0, 0};
    bool any = false;
    for (const Point3d& p : points) {
        if (!(std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]))) continue;
        for (int axis = 0; axis < 3; ++axis) {
            low[axis] = any ? std::min(low[axis], p[axis]) : p[axis];
            high[axis] = any ? std::max(high[axis], p[axis]) : p[axis];
        }
        any = true;
    }
    for (std::size_t i = 0; i < points.size; ++i) {
        cellsOut[i] = -1;
        weightsOut[i] = {0.0, 0.0, 0.0, 0.0};
    }
    if (!any || cells.empty()) return;
    const Point3d extent = sub(high, low);
    const double span = std::max({extent[0], extent[1], extent[2]});
    std::size_t dims[3];
    double inverseStep[3];
    const double side = span > 0.0 ? span / std::max(1.0, std::cbrt(double(points.size))) : 1.0;
    std::size_t cubes = 1;
    for (int axis = 0; axis < 3; ++axis) {
        dims[axis] = static_cast<std::size_t>(std::clamp(std::ceil(extent[axis] / side), 1.0, 1024.0));
        inverseStep[axis] = extent[axis] > 0.0 ? double(dims[axis]) / extent[axis] : 0.0;
        cubes *= dims[axis];
    }
    const auto coordinate = [&](int axis, double value) {
        const double at = std::floor((value - low[axis]) * inverseStep[axis]);
        return static_cast<std::size_t>(std::clamp(at, 0.0, double(dims[axis] - 1)));
    };
    std::vector<std::uint32_t> first(cubes + 1, 0);
    std::vector<std::uint32_t> cubeOf(points.size, static_cast<std::uint32_t>(cubes));
    for (std::size_t i = 0; i < points.size; ++i) {
        const Point3d& p = points[i];
        if (!(std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]))) continue;
        cubeOf[i] = static_cast<std::uint32_t>(
            (coordinate(2, p[2]) * dims[1] + coordinate(1, p[1])) * dims[0] + coordinate(0, p[0]));
        ++first[cubeOf[i] + 1];
    }
    for (std::size_t cube = 0; cube < cubes; ++cube) first[cube + 1] += first[cube];
    std::vector<std::uint32_t> filed(first[cubes]);
    {
        std::vector<std::uint32_t> next(first.begin(), first.end() - 1);
        for (std::size_t i = 0; i < points.size; ++i)
            if (cubeOf[i] < cubes) filed[next[cubeOf[i]]++] = static_cast<std::uint32_t>(i);
    }

    // Each half of the cells ranks candidates of its own; the first half's win ties, as the
    // first cell in order wins in a PointLocator.
    std::vector<Candidate> found[2] = {std::vector<Candidate>(points.size),
                                       std::vector<Candidate>(points.size)};
    const std::size_t middle = cells.size / 2;
    const auto visit = [&](int half, std::size_t begin, std::size_t end) {
        std::vector<Candidate>& best = found[half];
        for (std::size_t c = begin; c < end; ++c) {
            const CellBox box = cellBox(positions, cells[c]);
            if (!box.finite) continue;
            Point3d lo, hi;
            bool apart = false;
            for (int axis = 0; axis < 3; ++axis) {
                const double margin = kBoxMargin * (box.high[axis] - box.low[axis]) + 1e-12 * span;
                lo[axis] = box.low[axis] - margin;
                hi[axis] = box.high[axis] + margin;
                apart |= hi[axis] < low[axis] || lo[axis] > high[axis];
            }
            if (apart) continue;
            for (std::size_t k = coordinate(2, lo[2]); k <= coordinate(2, hi[2]); ++k)
                for (std::size_t j = coordinate(1, lo[1]); j <= coordinate(1, hi[1]); ++j)
                    for (std::size_t i = coordinate(0, lo[0]); i <= coordinate(0, hi[0]); ++i) {
                        const std::size_t cube = (k * dims[1] + j) * dims[0] + i;
                        for (std::uint32_t e = first[cube]; e < first[cube + 1]; ++e) {
                            Candidate& candidate = best[filed[e]];
                            const Point3d& p = points[filed[e]];
                            if (candidate.strict() || p[0] < lo[0] || p[0] > hi[0] || p[1] < lo[1] ||
                                p[1] > hi[1] || p[2] < lo[2] || p[2] > hi[2])
                                continue;
                            const std::array<double, 4> w = PointLocator::cellWeights(positions, cells[c], p);
                            const double least = std::min({w[0], w[1], w[2], w[3]});
                            if (!(least > candidate.least)) continue;
                            candidate.least = least;
                            candidate.location = {static_cast<std::int64_t>(c), w};
                        }
                    }
        }
    };
    runBoth([&] { visit(0, 0, middle); }, [&] { visit(1, middle, cells.size); });
    for (std::size_t i = 0; i < points.size; ++i) {
        const Candidate& a = found[0][i];
        const Candidate& b = found[1][i];
        const Candidate& chosen = a.strict() || !(b.least > a.least) ? a : b;
        if (chosen.least >= -tolerance) {
            cellsOut[i] = chosen.location.cell;
            weightsOut[i] = chosen.location.weights;
        }
    }
}

}  // namespace korvel
