#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/default_init_allocator.h"
#include "formats/byte_source.h"

namespace korvel::formats {

// The arrays a file is read into: not zeroed first, since the file fills them.
template <class T>
using FileNumbers = std::vector<T, DefaultInitAllocator<T>>;

// Numbers as a file stores them, in this machine's byte order: NumPy's short name of their type
// ("f4", "i8", "u1", ...) and their bytes.
struct StoredNumbers {
    std::string dtype;
    FileNumbers<std::uint8_t> bytes;
};

// One array of a legacy VTK file's POINT_DATA or CELL_DATA (SCALARS, VECTORS, NORMALS, TENSORS,
// TEXTURE_COORDINATES, COLOR_SCALARS, or an array of a FIELD), its tuples one after the other.
struct LegacyArray {
    std::string name;
    std::string keyword;  // SCALARS, VECTORS, ..., FIELD
    bool perCell = false;
    std::size_t components = 1;
    StoredNumbers values;
};

// A legacy VTK unstructured grid, as stored: points, cells in VTK's offsets/connectivity form
// (the count-prefixed layout of files before version 5.1 turned into it), cell types, data.
struct LegacyGrid {
    std::string title;
    bool binary = false;
    StoredNumbers points;               // x, y, z of each point
    FileNumbers<std::int64_t> offsets;  // one more than the cells, from 0
    FileNumbers<std::int64_t> connectivity;
    FileNumbers<std::int32_t> connectivity32;  // the connectivity instead, where every id fits
    FileNumbers<std::uint8_t> types;
    std::vector<LegacyArray> arrays;
};

// A file of a kind or with a section this reader does not read (another dataset, a string
// array, a lookup table of colours): another reader may.
class LegacyUnsupported : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads a legacy VTK file (ASCII or BINARY, versions up to 5.1) holding an UNSTRUCTURED_GRID.
// An ASCII file is read into memory whole and its numbers parsed there; a binary file's lines
// are read a small window at a time and each binary block straight into the array it fills
// (swapped to this machine's byte order, and narrowed where the array's type is narrower, a
// window at a time on two threads), so that reading it never holds a copy of the file. Every
// count is checked against what the rest of the file can hold before anything is allocated
// for it, and a file that ends sooner than its size said (cut while it is read) is refused
// like any file cut short. Throws LegacyUnsupported for what it does not read,
// std::invalid_argument, naming the section, for a file whose contents do not hold together,
// and std::system_error when the source cannot be read.
LegacyGrid readLegacyVtk(const ByteSource& source);

}  // namespace korvel::formats
