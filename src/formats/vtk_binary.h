#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvel::formats {

// How a VTK XML file stores one binary array: in base64 text (inline "binary" arrays) or as raw
// bytes (the appended section), with or without zlib compression, behind a header of 4-byte
// or 8-byte little-endian sizes.
struct BinaryLayout {
    bool base64 = true;
    bool zlib = false;
    int headerBytes = 4;
};

// The bytes of the array that starts at `data` (its header first). Compressed arrays are
// inflated block by block, the blocks shared out between two threads. Throws
// std::invalid_argument when the header or the data do not hold together (sizes past the end,
// a block that does not inflate to its stated size, text that is not base64).
std::vector<std::uint8_t> decodeBinaryArray(const std::uint8_t* data, std::size_t size, const BinaryLayout& layout);

}  // namespace korvel::formats
