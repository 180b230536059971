#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace korvel {

// The order of an image's rows in memory: bottom row first as OpenGL reads them, or top first.
enum class RowOrder { BottomUp, TopDown };

// How the pixels are compressed; either way the file decodes to the same RGBA pixels.
// UpFilter: stb_image_write's file, every row under the "up" filter, libdeflate at level 6 (the
// window's captures). Unfiltered: rows as they are, libdeflate at its fastest level (korvel's
// own pictures and recordings). A frame of flat-shaded faces repeats a few colours, which the
// compressor's matches take whole where the differences of a filter break them up: with the
// edges of a fine mesh drawn, such a frame compresses to about three quarters of the size in a
// third to a half of the time; a smoothly coloured one comes out somewhat larger.
enum class PngEncoding { UpFilter, Unfiltered };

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
              RowOrder order = RowOrder::BottomUp, const PngText& text = {},
              PngEncoding encoding = PngEncoding::UpFilter);

// The PNG file's bytes for the same image, or an empty vector if encoding fails.
std::vector<std::uint8_t> encodePng(int width, int height, const std::uint8_t* rgba,
                                    RowOrder order = RowOrder::BottomUp, const PngText& text = {},
                                    PngEncoding encoding = PngEncoding::UpFilter);

}  // namespace korvel
