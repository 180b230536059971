#include "formats/number_text.h"

#include <charconv>
#include <stdexcept>
#include <string>
#include <system_error>

#include "base/concurrency.h"

namespace korvel::formats {

namespace {

// Texts shorter than this are read on the calling thread alone.
constexpr std::size_t kSplitBytes = std::size_t{1} << 20;

bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\v' || c == '\f'; }

template <typename Number>
void parseRange(const char* text, std::size_t begin, std::size_t end, std::vector<Number>& out) {
    out.reserve((end - begin) / 4);
    std::size_t at = begin;
    while (true) {
        while (at < end && isSpace(text[at])) ++at;
        if (at == end) return;
        const char* first = text + at;
        // from_chars takes no sign of '+', which C's readers (and so the files' writers) allow.
        if (*first == '+' && at + 1 < end && first[1] != '-' && first[1] != '+') ++first;
        Number value{};
        const auto [last, error] = std::from_chars(first, text + end, value);
        if (error != std::errc() || (last != text + end && !isSpace(*last))) {
            std::size_t stop = at;
            while (stop < end && !isSpace(text[stop]) && stop - at < 32) ++stop;
            throw std::invalid_argument("not a number at byte " + std::to_string(at) + ": '" +
                                        std::string(text + at, stop - at) + "'");
        }
        out.push_back(value);
        at = static_cast<std::size_t>(last - text);
    }
}

template <typename Number>
std::vector<Number> parse(const char* text, std::size_t size) {
    std::vector<Number> first;
    if (size < kSplitBytes) {
        parseRange(text, 0, size, first);
        return first;
    }
    // The second half starts at the first space after the middle, so no token is cut in two.
    std::size_t middle = size / 2;
    while (middle < size && !isSpace(text[middle])) ++middle;
    std::vector<Number> second;
    runBoth([&] { parseRange(text, 0, middle, first); }, [&] { parseRange(text, middle, size, second); });
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

}  // namespace

std::vector<double> parseReals(const char* text, std::size_t size) { return parse<double>(text, size); }

std::vector<std::int64_t> parseIntegers(const char* text, std::size_t size) {
    return parse<std::int64_t>(text, size);
}

}  // namespace korvel::formats
