#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvel::formats {

// The numbers of a text of whitespace-separated numbers, in order, as mesh files write their
// tables (Gmsh's ASCII sections, VTK's ASCII arrays). Every token must be a number from end to
// end; anything else throws std::invalid_argument naming its byte offset in the text. Integers
// are read exactly; reals are rounded correctly, as strtod rounds them. Long texts are read in
// two halves at once.
std::vector<double> parseReals(const char* text, std::size_t size);
std::vector<std::int64_t> parseIntegers(const char* text, std::size_t size);

}  // namespace korvel::formats
