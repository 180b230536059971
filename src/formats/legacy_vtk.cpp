#include "formats/legacy_vtk.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <limits>
#include <system_error>
#include <type_traits>

#include "base/concurrency.h"

namespace korvel::formats {

namespace {

// Binary arrays of at least this many numbers are decoded on two threads.
constexpr std::size_t kSplitNumbers = std::size_t{1} << 18;

bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\v' || c == '\f'; }

std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The stored size in bytes of each type a legacy file names, 0 for types it cannot hold in
// binary (bit) and -1 for those this reader does not take (string).
struct TypeInfo {
    const char* name;
    const char* dtype;  // NumPy's short name
};
constexpr TypeInfo kTypes[] = {
    {"unsigned_char", "u1"}, {"char", "i1"},         {"signed_char", "i1"},   {"unsigned_short", "u2"},
    {"short", "i2"},         {"unsigned_int", "u4"}, {"int", "i4"},           {"unsigned_long", "u8"},
    {"long", "i8"},          {"vtktypeint8", "i1"},  {"vtktypeuint8", "u1"},  {"vtktypeint16", "i2"},
    {"vtktypeuint16", "u2"}, {"vtktypeint32", "i4"}, {"vtktypeuint32", "u4"}, {"vtktypeint64", "i8"},
    {"vtktypeuint64", "u8"}, {"vtkidtype", "i4"},    {"float", "f4"},         {"double", "f8"},
};

// Calls f with a value of the C++ type of a NumPy short name.
template <typename F>
void withStoredType(const std::string& dtype, F&& f) {
    if (dtype == "u1") return f(std::uint8_t{});
    if (dtype == "i1") return f(std::int8_t{});
    if (dtype == "u2") return f(std::uint16_t{});
    if (dtype == "i2") return f(std::int16_t{});
    if (dtype == "u4") return f(std::uint32_t{});
    if (dtype == "i4") return f(std::int32_t{});
    if (dtype == "u8") return f(std::uint64_t{});
    if (dtype == "i8") return f(std::int64_t{});
    if (dtype == "f4") return f(float{});
    return f(double{});
}

// One big-endian number of type Stored, as Stored.
template <typename Stored>
Stored loadBigEndian(const unsigned char* from) {
    if constexpr (sizeof(Stored) == 1) {
        Stored value;
        std::memcpy(&value, from, 1);
        return value;
    } else {
        using Bits =
            std::conditional_t<sizeof(Stored) == 2, std::uint16_t,
                               std::conditional_t<sizeof(Stored) == 4, std::uint32_t, std::uint64_t>>;
        Bits bits;
        std::memcpy(&bits, from, sizeof(Bits));
        if constexpr (sizeof(Bits) == 2) {
            bits = __builtin_bswap16(bits);
        } else if constexpr (sizeof(Bits) == 4) {
            bits = __builtin_bswap32(bits);
        } else {
            bits = __builtin_bswap64(bits);
        }
        Stored value;
        std::memcpy(&value, &bits, sizeof(Stored));
        return value;
    }
}

std::string typeInfo(const std::string& name) {
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const TypeInfo& info : kTypes) {
        if (lower == info.name) return info.dtype;
    }
    throw LegacyUnsupported("numbers of type '" + name + "'");
}

std::size_t checkedProduct(std::size_t a, std::size_t b, const std::string& what) {
    std::size_t product = 0;
    if (__builtin_mul_overflow(a, b, &product))
        throw std::invalid_argument(what + ": a count too large to hold");
    return product;
}

// A number outside the range of the type it is read into.
class DoesNotFit : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

template <typename Number, typename Value>
bool fitsIn(Value value) {
    if constexpr (std::is_floating_point_v<Number>) {
        return true;
    } else if constexpr (std::is_floating_point_v<Value>) {
        return value >= -9.2e18 && value <= 9.2e18 &&
               value == static_cast<Value>(static_cast<Number>(value)) &&
               fitsIn<Number>(static_cast<std::int64_t>(value));
    } else if constexpr (std::is_signed_v<Value>) {
        const auto wide = static_cast<std::int64_t>(value);
        if (wide < 0)
            return std::is_signed_v<Number> &&
                   wide >= static_cast<std::int64_t>(std::numeric_limits<Number>::min());
        return static_cast<std::uint64_t>(wide) <=
               static_cast<std::uint64_t>(std::numeric_limits<Number>::max());
    } else {
        return static_cast<std::uint64_t>(value) <=
               static_cast<std::uint64_t>(std::numeric_limits<Number>::max());
    }
}

// How much of a binary file's text (the lines of its sections) is read at once.
constexpr std::size_t kTextWindow = std::size_t{16} << 10;
// How much of a binary block each thread reads at once and swaps (or narrows) while it is
// still in its cache.
constexpr std::size_t kBlockWindow = std::size_t{256} << 10;

class Cursor {
public:
    explicit Cursor(const ByteSource& source)
        : m_source(source), m_size(static_cast<std::size_t>(source.size())) {}

    std::size_t position() const { return m_at; }
    void seek(std::size_t at) { m_at = at; }

    // The whole file in memory, for its numbers' text to be parsed where it lies.
    void holdWhole() {
        load(0, m_size);
        m_whole = true;
    }

    bool atEnd() {
        skipSpace();
        return peek(m_at) < 0;
    }

    // The words of the line from the next word on; the position moves past its newline, where
    // a binary block starts.
    std::vector<std::string> lineWords() {
        skipSpace();
        std::vector<std::string> words;
        int c = 0;
        while ((c = peek(m_at)) >= 0 && c != '\n') {
            while ((c = peek(m_at)) >= 0 && c != '\n' && isSpace(static_cast<char>(c))) ++m_at;
            std::string word;
            while ((c = peek(m_at)) >= 0 && !isSpace(static_cast<char>(c))) {
                word.push_back(static_cast<char>(c));
                ++m_at;
            }
            if (!word.empty()) words.push_back(std::move(word));
        }
        if (c >= 0) ++m_at;
        return words;
    }

    // The next word, without moving (a binary block may start here, spaces and all).
    std::string peekWord() {
        std::size_t start = m_at;
        int c = 0;
        while ((c = peek(start)) >= 0 && isSpace(static_cast<char>(c))) ++start;
        std::string word;
        while (word.size() < 64 && (c = peek(start + word.size())) >= 0 && !isSpace(static_cast<char>(c)))
            word.push_back(static_cast<char>(c));
        return word;
    }

    // The rest of the line, as it is; the position moves past its newline.
    std::string rawLine() {
        std::string line;
        int c = 0;
        while ((c = peek(m_at)) >= 0 && c != '\n') {
            line.push_back(static_cast<char>(c));
            ++m_at;
        }
        if (c >= 0) ++m_at;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
    }

    // Lines up to and including the first blank one (a METADATA block's end).
    void skipBlock() {
        while (peek(m_at) >= 0) {
            std::string line = rawLine();
            if (line.find_first_not_of(" \t\r") == std::string::npos) return;
        }
    }

    // `count` numbers of the stored type (a NumPy short name), as Number: text, or big-endian
    // bytes. Integers are read exactly (a real number where an integer is wanted is refused).
    template <typename Number>
    void numbers(std::size_t count, const std::string& dtype, bool binary, Number* out,
                 const std::string& section) {
        if (binary) {
            withStoredType(dtype, [&](auto stored) {
                using Stored = decltype(stored);
                const std::size_t bytes = checkedProduct(count, sizeof(Stored), section);
                if (m_at > m_size || bytes > m_size - m_at)
                    throw std::invalid_argument(section + ": " + std::to_string(count) +
                                                " numbers claimed, more than the rest of the file holds");
                // Long arrays are read in two halves at once.
                bool fits = true;
                if (count >= kSplitNumbers) {
                    bool second = true;
                    runBoth([&] { fits = readBinary<Stored>(m_at, 0, count / 2, out, section); },
                            [&] { second = readBinary<Stored>(m_at, count / 2, count, out, section); });
                    fits = fits && second;
                } else {
                    fits = readBinary<Stored>(m_at, 0, count, out, section);
                }
                if (!fits) throw DoesNotFit(section + ": a number out of the range of ids and counts");
                m_at += bytes;
            });
            return;
        }
        if (!m_whole) throw std::logic_error("numbers as text outside a file held whole");
        const char* data = m_window.data();
        // A number takes at least a character and a space.
        if (count > (m_size - m_at) / 2 + 1)
            throw std::invalid_argument(section + ": " + std::to_string(count) +
                                        " numbers claimed, more than the rest of the file holds");
        for (std::size_t i = 0; i < count; ++i) {
            while (m_at < m_size && isSpace(data[m_at])) ++m_at;
            if (m_at >= m_size)
                throw std::invalid_argument(section + ": the file ends after " + std::to_string(i) +
                                            " of its " + std::to_string(count) + " numbers");
            const char* first = data + m_at;
            const char* last = data + m_size;
            if (*first == '+' && first + 1 < last) ++first;
            std::from_chars_result result{};
            if constexpr (std::is_integral_v<Number>) {
                std::int64_t value = 0;
                result = std::from_chars(first, last, value);
                if (result.ec == std::errc() && !fitsIn<Number>(value))
                    throw DoesNotFit(section + ": a number out of the range of ids and counts");
                out[i] = static_cast<Number>(value);
            } else {
                double value = 0;
                result = std::from_chars(first, last, value);
                out[i] = static_cast<Number>(value);
            }
            if (result.ec != std::errc() || (result.ptr < last && !isSpace(*result.ptr))) {
                std::size_t stop = m_at;
                while (stop < m_size && !isSpace(data[stop]) && stop - m_at < 32) ++stop;
                throw std::invalid_argument(section + ": not a number at byte " + std::to_string(m_at) +
                                            ": '" + std::string(data + m_at, stop - m_at) + "'");
            }
            m_at = static_cast<std::size_t>(result.ptr - data);
        }
    }

    template <typename Number, typename Allocator>
    void numbers(std::size_t count, const std::string& dtype, bool binary,
                 std::vector<Number, Allocator>& out, const std::string& section) {
        checkRoom(count, dtype, binary, section);
        out.resize(count);
        numbers(count, dtype, binary, out.data(), section);
    }

    // Numbers kept as the file stores them.
    StoredNumbers stored(std::size_t count, const std::string& dtype, bool binary,
                         const std::string& section) {
        StoredNumbers kept;
        kept.dtype = dtype;
        withStoredType(dtype, [&](auto stored) {
            using Stored = decltype(stored);
            checkRoom(count, dtype, binary, section);
            kept.bytes.resize(checkedProduct(count, sizeof(Stored), section));
            numbers(count, dtype, binary, reinterpret_cast<Stored*>(kept.bytes.data()), section);
        });
        return kept;
    }

private:
    // Numbers [begin, end) of the binary block at `start`, big-endian numbers of type Stored,
    // into out[begin, end) as Number, a window at a time: read straight into `out` and swapped
    // there when the two are the same size, else read into a window of their own and narrowed
    // or widened into `out`. Returns whether every number fits Number. Refuses a file that ends
    // before the block does (it was cut while read).
    template <typename Stored, typename Number>
    bool readBinary(std::size_t start, std::size_t begin, std::size_t end, Number* out,
                    const std::string& section) const {
        constexpr bool inPlace = sizeof(Stored) == sizeof(Number);
        constexpr std::size_t window = kBlockWindow / sizeof(Stored);
        FileNumbers<std::uint8_t> scratch;
        if constexpr (!inPlace) scratch.resize(std::min(window, end - begin) * sizeof(Stored));
        bool fits = true;
        for (std::size_t i = begin; i < end; i += window) {
            const std::size_t n = std::min(window, end - i);
            auto* bytes = inPlace ? reinterpret_cast<std::uint8_t*>(out + i) : scratch.data();
            if (m_source.read(start + i * sizeof(Stored), n * sizeof(Stored), bytes) != n * sizeof(Stored))
                throw std::invalid_argument(section + ": the file ends inside its numbers");
            if constexpr (inPlace) {
                // Each number read and written back at the same place.
                for (std::size_t k = 0; k < n; ++k) {
                    const Stored value = loadBigEndian<Stored>(bytes + k * sizeof(Stored));
                    if constexpr (std::is_integral_v<Number>) fits &= fitsIn<Number>(value);
                    const auto kept = static_cast<Number>(value);
                    std::memcpy(bytes + k * sizeof(Number), &kept, sizeof(Number));
                }
            } else {
                for (std::size_t k = 0; k < n; ++k) {
                    const Stored value = loadBigEndian<Stored>(bytes + k * sizeof(Stored));
                    if constexpr (std::is_integral_v<Number>) fits &= fitsIn<Number>(value);
                    out[i + k] = static_cast<Number>(value);
                }
            }
        }
        return fits;
    }

    // Refuses a count the rest of the file cannot hold, before anything is allocated for it.
    void checkRoom(std::size_t count, const std::string& dtype, bool binary,
                   const std::string& section) const {
        std::size_t size = 1;
        withStoredType(dtype, [&](auto stored) { size = sizeof(stored); });
        const std::size_t least =
            binary ? checkedProduct(count, size, section) : (count > 0 ? count * 2 - 1 : 0);
        if (count > m_size || m_at > m_size || least > m_size - m_at)
            throw std::invalid_argument(section + ": " + std::to_string(count) +
                                        " numbers claimed, more than the rest of the file holds");
    }

    void skipSpace() {
        for (int c = peek(m_at); c >= 0 && isSpace(static_cast<char>(c)); c = peek(m_at)) ++m_at;
    }

    // The character at `at`, -1 past the end of the file; the window moves on to it when it
    // lies outside.
    int peek(std::size_t at) {
        if (at >= m_size) return -1;
        if (at - m_base >= m_window.size()) {
            load(at, std::min(kTextWindow, m_size - at));
            if (at - m_base >= m_window.size()) return -1;  // the file ended sooner
        }
        return static_cast<unsigned char>(m_window[at - m_base]);
    }

    // The window: `want` bytes of the file from `from` on, or as many as there are.
    void load(std::size_t from, std::size_t want) {
        m_window.resize(want);
        const std::size_t got = m_source.read(from, want, reinterpret_cast<std::uint8_t*>(m_window.data()));
        m_window.resize(got);
        m_base = from;
        // A file that shrank while read: what is there is all there is.
        if (got < want) m_size = from + got;
    }

    const ByteSource& m_source;
    std::size_t m_size;
    std::size_t m_at = 0;
    FileNumbers<char> m_window;  // the file's bytes from m_base on
    std::size_t m_base = 0;
    bool m_whole = false;  // the window holds the whole file
};

std::size_t count(const std::string& word, const std::string& section) {
    std::size_t value = 0;
    const auto [last, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (error != std::errc() || last != word.data() + word.size())
        throw std::invalid_argument(section + ": '" + word + "' is not a count");
    return value;
}

void need(const std::vector<std::string>& words, std::size_t n, const std::string& section) {
    if (words.size() < n)
        throw std::invalid_argument(section + ": a line of " + std::to_string(words.size()) +
                                    " words where " + std::to_string(n) + " are needed");
}

// The count-prefixed cells of files before version 5.1 ([n, id, ..., id] per cell) in the
// offsets/connectivity form.
void splitCounted(const FileNumbers<std::int64_t>& counted, std::size_t cells, LegacyGrid& grid) {
    if (cells > counted.size()) throw std::invalid_argument("CELLS: more cells than numbers");
    grid.offsets.assign(1, 0);
    grid.offsets.reserve(cells + 1);
    grid.connectivity.reserve(counted.size() - cells);
    std::size_t at = 0;
    for (std::size_t c = 0; c < cells; ++c) {
        if (at >= counted.size()) throw std::invalid_argument("CELLS: the list ends before its cells do");
        const std::int64_t n = counted[at++];
        if (n < 0 || static_cast<std::uint64_t>(n) > counted.size() - at)
            throw std::invalid_argument("CELLS: cell " + std::to_string(c) + " claims " + std::to_string(n) +
                                        " points, past the end of the list");
        grid.connectivity.insert(grid.connectivity.end(), counted.begin() + static_cast<std::ptrdiff_t>(at),
                                 counted.begin() + static_cast<std::ptrdiff_t>(at) + n);
        at += static_cast<std::size_t>(n);
        grid.offsets.push_back(static_cast<std::int64_t>(grid.connectivity.size()));
    }
    if (at != counted.size()) throw std::invalid_argument("CELLS: numbers left over after the last cell");
}

}  // namespace

LegacyGrid readLegacyVtk(const ByteSource& source) {
    Cursor cursor(source);
    LegacyGrid grid;
    const std::string header = cursor.rawLine();
    if (header.rfind("# vtk DataFile", 0) != 0) throw LegacyUnsupported("not a legacy VTK file");
    grid.title = cursor.rawLine();
    const std::vector<std::string> encoding = cursor.lineWords();
    need(encoding, 1, "the file's encoding");
    const std::string mode = upper(encoding[0]);
    if (mode != "ASCII" && mode != "BINARY")
        throw std::invalid_argument("an encoding of '" + encoding[0] + "'");
    grid.binary = mode == "BINARY";
    const bool binary = grid.binary;
    if (!binary) cursor.holdWhole();
    const std::vector<std::string> dataset = cursor.lineWords();
    if (dataset.size() < 2 || upper(dataset[0]) != "DATASET")
        throw LegacyUnsupported("a file without a DATASET");
    if (upper(dataset[1]) != "UNSTRUCTURED_GRID") throw LegacyUnsupported("a " + dataset[1] + " dataset");

    bool perCell = false;
    bool inData = false;
    std::size_t tuples = 0;
    bool haveCells = false;
    while (!cursor.atEnd()) {
        std::vector<std::string> words = cursor.lineWords();
        if (words.empty()) continue;
        const std::string keyword = upper(words[0]);
        if (keyword == "POINTS") {
            need(words, 3, "POINTS");
            const std::size_t n = count(words[1], "POINTS");
            grid.points = cursor.stored(checkedProduct(n, 3, "POINTS"), typeInfo(words[2]), binary, "POINTS");
        } else if (keyword == "METADATA") {
            cursor.skipBlock();
        } else if (keyword == "CELLS") {
            need(words, 3, "CELLS");
            const std::size_t n = count(words[1], "CELLS");
            const std::size_t total = count(words[2], "CELLS");
            // A later CELLS section takes the place of an earlier one, as VTK's reader takes it.
            grid.offsets.clear();
            grid.connectivity.clear();
            grid.connectivity32.clear();
            if (upper(cursor.peekWord()) == "OFFSETS") {
                const std::vector<std::string> offsets = cursor.lineWords();
                need(offsets, 2, "OFFSETS");
                cursor.numbers(n, typeInfo(offsets[1]), binary, grid.offsets, "OFFSETS");
                const std::vector<std::string> connectivity = cursor.lineWords();
                need(connectivity, 2, "CONNECTIVITY");
                if (upper(connectivity[0]) != "CONNECTIVITY")
                    throw std::invalid_argument("OFFSETS followed by " + connectivity[0] +
                                                ", not CONNECTIVITY");
                // Ids as 32-bit integers where they all fit, as the mesh keeps them.
                const std::size_t start = cursor.position();
                try {
                    cursor.numbers(total, typeInfo(connectivity[1]), binary, grid.connectivity32,
                                   "CONNECTIVITY");
                } catch (const DoesNotFit&) {
                    grid.connectivity32 = {};
                    cursor.seek(start);
                    cursor.numbers(total, typeInfo(connectivity[1]), binary, grid.connectivity,
                                   "CONNECTIVITY");
                }
                if (grid.offsets.empty() || grid.offsets.front() != 0 ||
                    grid.offsets.back() != static_cast<std::int64_t>(total))
                    throw std::invalid_argument("OFFSETS that do not span the CONNECTIVITY");
                for (std::size_t c = 1; c < grid.offsets.size(); ++c) {
                    if (grid.offsets[c] < grid.offsets[c - 1])
                        throw std::invalid_argument("OFFSETS that run backwards at cell " +
                                                    std::to_string(c - 1));
                }
            } else {
                FileNumbers<std::int64_t> counted;
                cursor.numbers(total, typeInfo("int"), binary, counted, "CELLS");
                splitCounted(counted, n, grid);
            }
            haveCells = true;
        } else if (keyword == "CELL_TYPES") {
            need(words, 2, "CELL_TYPES");
            const std::size_t n = count(words[1], "CELL_TYPES");
            const std::size_t start = cursor.position();
            try {
                cursor.numbers(n, typeInfo("int"), binary, grid.types, "CELL_TYPES");
            } catch (const DoesNotFit&) {
                // Read again as they are, for the message to name the type that is no type.
                cursor.seek(start);
                FileNumbers<std::int64_t> types;
                cursor.numbers(n, typeInfo("int"), binary, types, "CELL_TYPES");
                for (const std::int64_t type : types) {
                    if (type < 0 || type > 255)
                        throw std::invalid_argument("CELL_TYPES: a cell type of " + std::to_string(type));
                }
                throw;
            }
        } else if (keyword == "POINT_DATA" || keyword == "CELL_DATA") {
            need(words, 2, keyword);
            tuples = count(words[1], keyword);
            perCell = keyword == "CELL_DATA";
            inData = true;
        } else if (keyword == "SCALARS" || keyword == "VECTORS" || keyword == "NORMALS" ||
                   keyword == "TENSORS" || keyword == "TEXTURE_COORDINATES" || keyword == "COLOR_SCALARS") {
            if (!inData) throw std::invalid_argument(keyword + " outside POINT_DATA and CELL_DATA");
            need(words, 3, keyword);
            LegacyArray array;
            array.name = words[1];
            array.keyword = keyword;
            array.perCell = perCell;
            std::string type = words[2];
            if (keyword == "SCALARS") {
                array.components = words.size() > 3 ? count(words[3], keyword) : 1;
                if (upper(cursor.peekWord()) == "LOOKUP_TABLE") cursor.lineWords();
            } else if (keyword == "TEXTURE_COORDINATES") {
                need(words, 4, keyword);
                array.components = count(words[2], keyword);
                type = words[3];
            } else if (keyword == "COLOR_SCALARS") {
                array.components = count(words[2], keyword);
                type = binary ? "unsigned_char" : "float";
            } else {
                array.components = keyword == "TENSORS" ? 9 : 3;
            }
            if (array.components < 1 || array.components > 1024)
                throw std::invalid_argument(keyword + " " + array.name + ": " +
                                            std::to_string(array.components) + " components");
            array.values = cursor.stored(checkedProduct(tuples, array.components, keyword), typeInfo(type),
                                         binary, keyword + " " + array.name);
            grid.arrays.push_back(std::move(array));
        } else if (keyword == "FIELD") {
            need(words, 3, "FIELD");
            const std::size_t arrays = count(words[2], "FIELD");
            for (std::size_t k = 0; k < arrays; ++k) {
                if (upper(cursor.peekWord()) == "METADATA") {
                    cursor.lineWords();
                    cursor.skipBlock();
                }
                const std::vector<std::string> line = cursor.lineWords();
                need(line, 4, "FIELD");
                LegacyArray array;
                array.name = line[0];
                array.keyword = "FIELD";
                array.components = count(line[1], "FIELD " + line[0]);
                const std::size_t n = count(line[2], "FIELD " + line[0]);
                array.perCell = perCell;
                if (array.components < 1) throw std::invalid_argument("FIELD " + line[0] + ": no components");
                array.values = cursor.stored(checkedProduct(n, array.components, "FIELD " + line[0]),
                                             typeInfo(line[3]), binary, "FIELD " + line[0]);
                // Arrays of the dataset's own field (before any POINT_DATA), or of another length
                // than the points or cells, are not the mesh's fields.
                if (inData && n == tuples) grid.arrays.push_back(std::move(array));
            }
        } else {
            throw LegacyUnsupported("a section " + words[0]);
        }
    }
    if (grid.points.bytes.empty() && !haveCells)
        throw std::invalid_argument("a grid without POINTS or CELLS");
    if (!haveCells) grid.offsets.assign(1, 0);
    if (grid.types.size() + 1 != grid.offsets.size())
        throw std::invalid_argument("CELL_TYPES: " + std::to_string(grid.types.size()) + " types for " +
                                    std::to_string(grid.offsets.size() - 1) + " cells");
    return grid;
}

}  // namespace korvel::formats
