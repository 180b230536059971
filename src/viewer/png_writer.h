#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvel {

// The order of an image's rows in memory: bottom row first as OpenGL reads them, or top first.
enum class RowOrder { BottomUp, TopDown };

// Writes an 8-bit RGBA image as a PNG whose first row is the top of the image, read in place
// whatever its row order. The file appears whole or not at all: it is written under a
// temporary name in the same directory and renamed into place. False on any failure, in which
// case no file of that name was created or changed.
bool writePng(const std::string& path, int width, int height, const std::uint8_t* rgba,
              RowOrder order = RowOrder::BottomUp);

// The PNG file's bytes for the same image, or an empty vector if encoding fails.
std::vector<std::uint8_t> encodePng(int width, int height, const std::uint8_t* rgbaBottomUp);

}  // namespace korvel
