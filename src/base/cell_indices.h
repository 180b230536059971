#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "base/concurrency.h"

// The one check of the point indices of cells, on the values as the caller gave them, in
// whatever integer width: every binding that takes cells calls it before anything narrows
// them to the 32 bits the GPU takes, so that 4 + 2**32 is refused as itself rather than drawn
// as point 4, and 2**31 is named as 2147483648, not as -2147483648.

namespace korvel {

struct BadCellIndex {
    std::size_t cell;   // position of the cell in the list
    int corner;         // 0..3
    std::string index;  // the offending index, written out as given
};

// Below this many cells the check stays on one thread: a second costs more than it saves.
inline constexpr std::size_t kCheckedCellsPerThread = std::size_t{1} << 18;

// The first index of `cells` cells of four indices each that lies outside [0, pointCount),
// or none. One branch-free pass over all indices (the two halves at once for many cells: the
// pass reads memory faster on two cores), and a second only to name the first bad one.
template <class Index>
std::optional<BadCellIndex> findBadCellIndex(const Index* ids, std::size_t cells, std::size_t pointCount) {
    static_assert(std::is_integral<Index>::value, "cell indices are integers");
    const auto outside = [pointCount](Index id) {
        if constexpr (std::is_signed<Index>::value) {
            // A negative index is a huge unsigned one.
            return static_cast<std::uint64_t>(static_cast<std::int64_t>(id)) >= pointCount;
        } else {
            return static_cast<std::uint64_t>(id) >= pointCount;
        }
    };
    const auto anyOutside = [&](std::size_t first, std::size_t last) {
        bool found = false;
        for (std::size_t i = first; i < last; ++i) found |= outside(ids[i]);
        return found;
    };
    bool anyBad = false;
    if (cells < 2 * kCheckedCellsPerThread) {
        anyBad = anyOutside(0, 4 * cells);
    } else {
        bool low = false, high = false;
        const std::size_t half = 4 * (cells / 2);
        runBoth([&] { low = anyOutside(0, half); }, [&] { high = anyOutside(half, 4 * cells); });
        anyBad = low || high;
    }
    if (!anyBad) return std::nullopt;
    for (std::size_t i = 0; i < 4 * cells; ++i) {
        if (outside(ids[i])) return BadCellIndex{i / 4, static_cast<int>(i % 4), std::to_string(ids[i])};
    }
    return std::nullopt;
}

// "cell 3 has vertex index 4294967300, outside [0, 8)".
std::string describeBadCellIndex(const BadCellIndex& bad, std::size_t pointCount);

// std::invalid_argument (ValueError in Python) describing the first bad index, if any.
template <class Index>
void checkCellIndices(const Index* ids, std::size_t cells, std::size_t pointCount) {
    if (const auto bad = findBadCellIndex(ids, cells, pointCount)) {
        throw std::invalid_argument(describeBadCellIndex(*bad, pointCount));
    }
}

}  // namespace korvel
