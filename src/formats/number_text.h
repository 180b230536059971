#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "formats/byte_source.h"

namespace korvel::formats {

// The numbers of a text of whitespace-separated numbers, in order, as mesh files write their
// tables (Gmsh's ASCII sections, VTK's ASCII arrays). Every token must be a number from end to
// end; anything else throws std::invalid_argument naming its byte offset in the text. Integers
// are read exactly; reals are rounded correctly, as strtod rounds them. Long texts are read in
// two halves at once.
std::vector<double> parseReals(const char* text, std::size_t size);
std::vector<std::int64_t> parseIntegers(const char* text, std::size_t size);

// The numbers of the text [start, end) of a source, read the same way a window of text at a
// time (each window on both cores when it is long), so that a reader fills the arrays it keeps
// as it goes instead of holding the text and all its numbers at once. Errors name the byte
// offset from `start`.
template <typename Number>
class NumberStream {
public:
    using value_type = Number;
    static constexpr std::size_t kWindowBytes = std::size_t{4} << 20;
    NumberStream(const ByteSource& source, std::uint64_t start, std::uint64_t end,
                 std::size_t windowBytes = kWindowBytes);
    // Writes the next numbers into `out`, `count` of them or as many as are left; returns how
    // many.
    std::size_t take(Number* out, std::size_t count);
    // Whether every number has been taken.
    bool done();
    // Takes `rows` rows of `columns` numbers (a label, then ids counted from 1, as Gmsh lists
    // elements) and writes each row's ids less one, in order, `columns - 1` of them a row, into
    // `out`; returns how many whole rows there were. Sets `inRange` to whether every id lay in
    // [1, limit]; the rows are written either way (-1 for an id outside). Integers only.
    std::size_t takeIds(std::int32_t* out, std::size_t rows, std::size_t columns, std::int64_t limit,
                        bool& inRange);

private:
    bool refill();

    const ByteSource& m_source;
    std::uint64_t m_at;
    std::uint64_t m_start;
    std::uint64_t m_end;
    std::size_t m_windowBytes;
    std::vector<char> m_text;
    std::vector<Number> m_numbers;
    std::size_t m_next = 0;
};

extern template class NumberStream<double>;
extern template class NumberStream<std::int64_t>;

}  // namespace korvel::formats
