#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace korvel {

// The order of an image's rows in memory: bottom row first as OpenGL reads them, or top first.
enum class RowOrder { BottomUp, TopDown };

// Text a PNG carries beside its pixels, as keyword and value pairs (tEXt chunks, right after
// the header, where readers that stop at the pixels still find them).
using PngText = std::vector<std::pair<std::string, std::string>>;

// Refuses (std::invalid_argument, naming the keyword) what is not plain ASCII, which reads the
// same in the chunk's Latin-1 as in the UTF-8 of the strings given (JSON escapes the rest): a
// keyword of 1 to 79 printable characters with no leading, trailing or double space, and a
// value of printable characters, tabs and line feeds.
void checkPngText(const PngText& text);

// Writes an 8-bit RGBA image as a PNG whose first row is the top of the image, read in place
// whatever its row order. The file appears whole or not at all: it is written under a
// temporary name in the same directory and renamed into place. False on any failure, with
// errno saying why, in which case no file of that name was created or changed. A path with a
// NUL in it (EINVAL) and one that names a device, a named pipe or a directory (EEXIST, EISDIR)
// are refused: renaming over them would replace them. The text must have passed checkPngText.
bool writePng(const std::string& path, int width, int height, const std::uint8_t* rgba,
              RowOrder order = RowOrder::BottomUp, const PngText& text = {});

// The PNG file's bytes for the same image, or an empty vector if encoding fails.
std::vector<std::uint8_t> encodePng(int width, int height, const std::uint8_t* rgba,
                                    RowOrder order = RowOrder::BottomUp, const PngText& text = {});

}  // namespace korvel
