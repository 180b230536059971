#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "formats/byte_source.h"

namespace korvel::formats {

// How a VTK XML file stores one binary array: in base64 text (inline "binary" arrays) or as raw
// bytes (the appended section), with or without zlib compression, behind a header of 4-byte
// or 8-byte little-endian sizes.
struct BinaryLayout {
    bool base64 = true;
    bool zlib = false;
    int headerBytes = 4;
};

// The number types of VTK's arrays.
enum class NumberType { Int8, UInt8, Int16, UInt16, Int32, UInt32, Int64, UInt64, Float32, Float64 };
std::size_t numberSize(NumberType type);

// The size in bytes of the data of the array that starts at `start` of the source (its header
// first) and whose text or bytes end at `end`, from its header alone. Throws
// std::invalid_argument when the header is damaged.
std::uint64_t binaryArrayBytes(const ByteSource& source, std::uint64_t start, std::uint64_t end,
                               const BinaryLayout& layout);

// Decodes that array straight into `out`: its numbers, stored as `stored`, each converted to
// `kept` (the same type; any integer type to Int32 or Int64; Float32 to Float64), `count` of
// them, which must be the data's size over the stored type's. The source is read a window at a
// time and compressed blocks are inflated a batch at a time, shared out between two threads:
// apart from `out`, the work takes a few megabytes whatever the array's size. Throws
// std::invalid_argument when the header or the data do not hold together (sizes past the end,
// a block that does not inflate to its stated size, text that is not base64, a size that is
// not a whole number of numbers) and std::range_error when a value does not fit `kept`.
void decodeBinaryArrayInto(const ByteSource& source, std::uint64_t start, std::uint64_t end,
                           const BinaryLayout& layout, NumberType stored, NumberType kept, void* out,
                           std::size_t count);

// The bytes of the array that starts at `data` (its header first), the same way.
std::vector<std::uint8_t> decodeBinaryArray(const std::uint8_t* data, std::size_t size,
                                            const BinaryLayout& layout);

}  // namespace korvel::formats
