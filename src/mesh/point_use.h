#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/geometry_types.h"

namespace korvel {

// Which of `pointCount` points the cells use: one byte each, 1 for used. Throws
// std::invalid_argument for an index outside [0, pointCount).
std::vector<std::uint8_t> usedPoints(ArrayView<Cell> cells, std::size_t pointCount);

// Every corner id of the cells replaced by newIndex[id], in place, shared between two threads
// when there are many. Throws std::invalid_argument, before anything changes, for an id
// outside [0, indexCount).
void renumberPoints(Cell* cells, std::size_t count, const std::int32_t* newIndex, std::size_t indexCount);

}  // namespace korvel
