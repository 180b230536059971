/*
 * Encodes bottom-up RGBA pixels to PNG bytes, empty on failure.
 */
#pragma once

#include <cstdint>
#include <vector>

std::vector<std::uint8_t> encodePngWithStbDefaults(int width, int height, const std::uint8_t* rgbaBottomUp);
