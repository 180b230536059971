/*
 * Marks which points a cell list uses, and rewrites corner ids through a lookup table. Both
 * functions first reject ids out of range, so the loops behind them can index without checks.
 */
#include "mesh/point_use.h"

#include <stdexcept>
#include <string>

#include "base/concurrency.h"
#include "mesh/triangulation.h"

namespace korvel {

namespace {

constexpr std::size_t kCellsPerThread = 1 << 16;

void checkIndices(ArrayView<Cell> cells, std::size_t pointCount) {
    if (const auto bad = findBadCellIndex(cells, pointCount)) {
        throw std::invalid_argument(describeBadCellIndex(*bad, pointCount));
    }
}

}  // namespace

std::vector<std::uint8_t> usedPoints(ArrayView<Cell> cells, std::size_t pointCount) {
    checkIndices(cells, pointCount);
    // One thread: two would write the same bytes at once.
    std::vector<std::uint8_t> used(pointCount, 0);
    for (const Cell& cell : cells) {
        for (const std::int32_t id : cell) used[static_cast<std::size_t>(id)] = 1;
    }
    return used;
}

void renumberPoints(Cell* cells, std::size_t count, const std::int32_t* newIndex, std::size_t indexCount) {
    checkIndices(ArrayView<Cell>(cells, count), indexCount);
    const auto renumber = [&](std::size_t first, std::size_t last) {
        for (std::size_t i = first; i < last; ++i) {
            for (std::int32_t& id : cells[i]) id = newIndex[static_cast<std::size_t>(id)];
        }
    };
    // From 131072 cells on, the list is cut at count / 2. The halves share no cell and newIndex is
    // only read, so the two threads need no lock.
    if (count < 2 * kCellsPerThread) {
        renumber(0, count);
        return;
    }
    runBoth([&] { renumber(0, count / 2); }, [&] { renumber(count / 2, count); });
}

}  // namespace korvel
