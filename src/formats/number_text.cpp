#include "formats/number_text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <stdexcept>
#include <string>
#include <system_error>
#include <type_traits>

#include "base/concurrency.h"

namespace korvel::formats {

namespace {

// Texts shorter than this are read on the calling thread alone.
constexpr std::size_t kSplitBytes = std::size_t{1} << 20;

bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\v' || c == '\f'; }

// Appends the numbers of text[begin, end) to `out`; `base` is the offset of `text` in the
// whole text, for the error message.
constexpr std::array<bool, 256> makeSpaces() {
    std::array<bool, 256> table{};
    for (const char c : {' ', '\n', '\r', '\t', '\v', '\f'}) table[static_cast<unsigned char>(c)] = true;
    return table;
}
constexpr std::array<bool, 256> kSpaces = makeSpaces();

bool spaceAt(const char* text, std::size_t at) { return kSpaces[static_cast<unsigned char>(text[at])]; }

// The integer of the token at text[at] when it is a plain one: an optional sign, then 1 to 18
// digits (so that it cannot overflow), then a space or the end. Returns where it ends, or 0
// when the token is anything else (left to from_chars, which reads it or says what is wrong).
std::size_t plainInteger(const char* text, std::size_t at, std::size_t end, std::int64_t& value) {
    const std::size_t start = at;
    bool negative = false;
    if (text[at] == '-' || text[at] == '+') {
        negative = text[at] == '-';
        ++at;
    }
    const std::size_t digits = at;
    std::uint64_t magnitude = 0;
    while (at < end) {
        const auto digit = static_cast<unsigned>(static_cast<unsigned char>(text[at]) - '0');
        if (digit > 9) break;
        magnitude = magnitude * 10 + digit;
        ++at;
    }
    if (at == digits || at - digits > 18 || (at < end && !spaceAt(text, at))) return 0;
    value = negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
    return at > start ? at : 0;
}

template <typename Number>
void parseRange(const char* text, std::size_t begin, std::size_t end, std::vector<Number>& out,
                std::uint64_t base = 0) {
    out.reserve(out.size() + (end - begin) / 4);
    std::size_t at = begin;
    while (true) {
        while (at < end && spaceAt(text, at)) ++at;
        if (at == end) return;
        if constexpr (std::is_same_v<Number, std::int64_t>) {
            std::int64_t value = 0;
            if (const std::size_t after = plainInteger(text, at, end, value); after != 0) {
                out.push_back(value);
                at = after;
                continue;
            }
        }
        const char* first = text + at;
        // from_chars takes no sign of '+', which C's readers (and so the files' writers) allow.
        if (*first == '+' && at + 1 < end && first[1] != '-' && first[1] != '+') ++first;
        Number value{};
        const auto [last, error] = std::from_chars(first, text + end, value);
        if (error != std::errc() || (last != text + end && !isSpace(*last))) {
            std::size_t stop = at;
            while (stop < end && !isSpace(text[stop]) && stop - at < 32) ++stop;
            throw std::invalid_argument("not a number at byte " + std::to_string(base + at) + ": '" +
                                        std::string(text + at, stop - at) + "'");
        }
        out.push_back(value);
        at = static_cast<std::size_t>(last - text);
    }
}

// The numbers of a text in memory, in two halves at once when it is long.
template <typename Number>
void parseText(const char* text, std::size_t size, std::vector<Number>& first, std::uint64_t base) {
    if (size < kSplitBytes) {
        parseRange(text, 0, size, first, base);
        return;
    }
    // The second half starts at the first space after the middle, so no token is cut in two.
    std::size_t middle = size / 2;
    while (middle < size && !isSpace(text[middle])) ++middle;
    std::vector<Number> second;
    runBoth([&] { parseRange(text, 0, middle, first, base); },
            [&] { parseRange(text, middle, size, second, base); });
    first.insert(first.end(), second.begin(), second.end());
}

template <typename Number>
std::vector<Number> parse(const char* text, std::size_t size) {
    std::vector<Number> numbers;
    parseText(text, size, numbers, 0);
    return numbers;
}

}  // namespace

std::vector<double> parseReals(const char* text, std::size_t size) { return parse<double>(text, size); }

std::vector<std::int64_t> parseIntegers(const char* text, std::size_t size) {
    return parse<std::int64_t>(text, size);
}

template <typename Number>
NumberStream<Number>::NumberStream(const ByteSource& source, std::uint64_t start, std::uint64_t end,
                                   std::size_t windowBytes)
    : m_source(source),
      m_at(start),
      m_start(start),
      m_end(std::min(end, source.size())),
      m_windowBytes(std::max<std::size_t>(windowBytes, 64)) {}

template <typename Number>
bool NumberStream<Number>::refill() {
    m_numbers.clear();
    m_next = 0;
    while (m_numbers.empty() && m_at < m_end) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(m_windowBytes, m_end - m_at));
        m_text.resize(want);
        const std::size_t got = m_source.read(m_at, want, reinterpret_cast<std::uint8_t*>(m_text.data()));
        if (got == 0) {
            m_at = m_end;
            break;
        }
        // A window ends at a space, so that no number is cut in two, unless it is the last.
        std::size_t size = got;
        if (m_at + got < m_end) {
            while (size > 0 && !isSpace(m_text[size - 1])) --size;
            if (size == 0) size = got;  // one token longer than a window: not a number, said below
        }
        parseText(m_text.data(), size, m_numbers, m_at - m_start);
        m_at += size;
    }
    return !m_numbers.empty();
}

template <typename Number>
std::size_t NumberStream<Number>::take(Number* out, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        if (m_next == m_numbers.size() && !refill()) break;
        const std::size_t n = std::min(count - done, m_numbers.size() - m_next);
        std::copy(m_numbers.begin() + static_cast<std::ptrdiff_t>(m_next),
                  m_numbers.begin() + static_cast<std::ptrdiff_t>(m_next + n), out + done);
        m_next += n;
        done += n;
    }
    return done;
}

namespace {

// Writes the ids among `count` numbers (every number but those at column 0 of rows of `columns`,
// the first at column `column`), less one, to `out`; whether each lay in [1, top].
template <typename Number>
bool writeIds(const Number* from, std::size_t count, std::size_t column, std::size_t columns,
              std::int64_t top, std::int32_t* out) {
    bool fits = true;
    for (std::size_t i = 0; i < count; ++i) {
        if (column != 0) {
            const Number id = from[i];
            const bool inside = id >= 1 && id <= top;
            fits &= inside;
            // Less one only where that fits: the least integer less one would overflow.
            *out++ = inside ? static_cast<std::int32_t>(id - 1) : -1;
        }
        if (++column == columns) column = 0;
    }
    return fits;
}

// How many of `count` numbers, the first at `column`, stand at column 0.
std::size_t labelsAmong(std::size_t count, std::size_t column, std::size_t columns) {
    const std::size_t first = (columns - column) % columns;
    return count > first ? (count - 1 - first) / columns + 1 : 0;
}

// Numbers at hand fewer than this are written on the calling thread alone.
constexpr std::size_t kSplitIds = std::size_t{1} << 16;

}  // namespace

template <typename Number>
std::size_t NumberStream<Number>::takeIds(std::int32_t* out, std::size_t rows, std::size_t columns,
                                          std::int64_t limit, bool& inRange) {
    if (!std::is_integral_v<Number>) throw std::invalid_argument("ids are integers");
    inRange = true;
    if (columns == 0) return 0;
    const auto top = std::min<std::int64_t>(limit, std::int64_t{1} << 31);
    bool fits = true;
    std::size_t column = 0;
    std::size_t row = 0;
    while (row < rows) {
        if (m_next == m_numbers.size() && !refill()) break;
        // The numbers at hand, up to the end of the rows wanted, in two halves at once when many.
        const std::size_t n = std::min(m_numbers.size() - m_next, (rows - row) * columns - column);
        const Number* from = m_numbers.data() + m_next;
        if (n < kSplitIds) {
            fits &= writeIds(from, n, column, columns, top, out);
        } else {
            const std::size_t half = n / 2;
            const std::size_t secondColumn = (column + half) % columns;
            std::int32_t* secondOut = out + (half - labelsAmong(half, column, columns));
            bool firstFits = true;
            bool secondFits = true;
            runBoth(
                [&] { firstFits = writeIds(from, half, column, columns, top, out); },
                [&] { secondFits = writeIds(from + half, n - half, secondColumn, columns, top, secondOut); });
            fits &= firstFits && secondFits;
        }
        out += n - labelsAmong(n, column, columns);
        row += (column + n) / columns;
        column = (column + n) % columns;
        m_next += n;
    }
    inRange = fits;
    return row;
}

template <typename Number>
bool NumberStream<Number>::done() {
    return m_next == m_numbers.size() && !refill();
}

template class NumberStream<double>;
template class NumberStream<std::int64_t>;

}  // namespace korvel::formats
