#include "formats/vtk_binary.h"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "base/concurrency.h"

namespace korvel::formats {

namespace {

// Deflate cannot expand data by more than about 1032 to 1: a header that claims more is damaged,
// and is refused before anything of that size is allocated.
constexpr std::uint64_t kLargestInflation = 1032;

// An array whose blocks claim to inflate to more than this many times their compressed size in
// all, and more than kPlainlyBacked bytes, is not believed before its data are tried: each
// block that claims more than that ratio is inflated first into a buffer that grows only as the
// data really inflate, before the array is allocated. A header's claim is believed only as far
// as the data back it, and a damaged one costs no more memory than the data it comes with.
constexpr std::uint64_t kTrustedInflation = 16;
constexpr std::uint64_t kPlainlyBacked = std::uint64_t{1} << 16;

// How much of a source is read at once: text windows, raw windows, batches of compressed blocks.
constexpr std::size_t kWindowBytes = std::size_t{4} << 20;

// Bytes outside the alphabet hold -1, since 0 is a real value, that of 'A'.
constexpr std::array<std::int8_t, 256> makeSextets() {
    std::array<std::int8_t, 256> table{};
    for (auto& value : table) value = -1;
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    return table;
}
constexpr std::array<std::int8_t, 256> kSextets = makeSextets();

bool isSpace(std::uint8_t c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\v' || c == '\f';
}

// The base64 text [start, end) of a source, decoded a window at a time.
class Base64Text {
public:
    Base64Text(const ByteSource& source, std::uint64_t start, std::uint64_t end)
        : m_source(source), m_start(start), m_end(std::min(end, source.size())), m_at(start) {}

    // Decodes at most `quartets` groups of four characters, or to the end of the text or its
    // first padding, appending to `out`. Returns whether it stopped on padding (which it
    // passes, with the spaces after it).
    bool decode(std::size_t quartets, std::vector<std::uint8_t>& out) {
        out.reserve(out.size() + static_cast<std::size_t>(std::min<std::uint64_t>(
                                     quartets, (m_end - std::min(m_at, m_end)) / 4 + 1)) *
                                     3);
        std::uint32_t bits = 0;
        int count = 0;
        std::size_t done = 0;
        while (done < quartets && available()) {
            if (count == 0) done += decodeRun(quartets - done, out);
            if (done == quartets || !available()) break;
            const std::uint8_t c = m_window[m_next];
            const std::int8_t sextet = kSextets[c];
            if (sextet >= 0) {
                bits = (bits << 6) | static_cast<std::uint32_t>(sextet);
                advance();
                if (++count == 4) {
                    out.push_back(static_cast<std::uint8_t>(bits >> 16));
                    out.push_back(static_cast<std::uint8_t>(bits >> 8));
                    out.push_back(static_cast<std::uint8_t>(bits));
                    bits = 0;
                    count = 0;
                    ++done;
                }
            } else if (isSpace(c)) {
                advance();
            } else if (c == '=') {
                if (count < 2)
                    throw std::invalid_argument("misplaced base64 padding at byte " +
                                                std::to_string(offset()));
                if (count == 2) {
                    out.push_back(static_cast<std::uint8_t>(bits >> 4));
                } else {
                    out.push_back(static_cast<std::uint8_t>(bits >> 10));
                    out.push_back(static_cast<std::uint8_t>(bits >> 2));
                }
                while (available() && (m_window[m_next] == '=' || isSpace(m_window[m_next]))) advance();
                return true;
            } else {
                throw std::invalid_argument("not base64 at byte " + std::to_string(offset()));
            }
        }
        if (count != 0 && done < quartets)
            throw std::invalid_argument("base64 text ends inside a group of four");
        return false;
    }

    bool atEnd() { return !available(); }

private:
    // Decodes whole groups of four base64 characters from the window for as long as they come
    // without spaces or padding, at most `quartets` of them, appending to `out`; returns how
    // many. Whatever else is left to decode's character-by-character path.
    std::size_t decodeRun(std::size_t quartets, std::vector<std::uint8_t>& out) {
        const std::size_t most = std::min(quartets, (m_window.size() - m_next) / 4);
        if (most == 0) return 0;
        const std::size_t before = out.size();
        out.resize(before + most * 3);
        std::uint8_t* to = out.data() + before;
        const std::uint8_t* from = m_window.data() + m_next;
        std::size_t done = 0;
        for (; done < most; ++done, from += 4, to += 3) {
            const std::int32_t a = kSextets[from[0]];
            const std::int32_t b = kSextets[from[1]];
            const std::int32_t c = kSextets[from[2]];
            const std::int32_t d = kSextets[from[3]];
            if ((a | b | c | d) < 0) break;
            const auto bits = static_cast<std::uint32_t>((a << 18) | (b << 12) | (c << 6) | d);
            to[0] = static_cast<std::uint8_t>(bits >> 16);
            to[1] = static_cast<std::uint8_t>(bits >> 8);
            to[2] = static_cast<std::uint8_t>(bits);
        }
        out.resize(before + done * 3);
        m_next += done * 4;
        return done;
    }

    std::uint64_t offset() const { return m_at + m_next - m_start; }
    void advance() { ++m_next; }
    bool available() {
        if (m_next < m_window.size()) return true;
        m_at += m_window.size();
        m_next = 0;
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(kWindowBytes, m_end - std::min(m_at, m_end)));
        m_window.resize(want);
        m_window.resize(m_source.read(m_at, want, m_window.data()));
        return !m_window.empty();
    }

    const ByteSource& m_source;
    std::uint64_t m_start;
    std::uint64_t m_end;
    std::uint64_t m_at;  // source offset of the window
    std::vector<std::uint8_t> m_window;
    std::size_t m_next = 0;
};

// Little-endian: starting at the last byte puts it highest. The bytes 10 01 00 00 (hex) give
// 0x110, or 272.
std::uint64_t readSize(const std::uint8_t* bytes, int width) {
    std::uint64_t value = 0;
    for (int k = width - 1; k >= 0; --k) value = (value << 8) | bytes[k];
    return value;
}

// Rounds up to whole groups: a 4-byte size takes 2 groups, an 8-byte size takes 3.
std::size_t quartetsFor(std::size_t bytes) { return (bytes + 2) / 3; }

// The limit of 2^40 also keeps later sums and products, such as the header length, far from
// overflowing 64 bits.
std::size_t checkedSize(std::uint64_t value, const char* what) {
    if (value > (std::uint64_t{1} << 40)) throw std::invalid_argument(std::string("implausible ") + what);
    return static_cast<std::size_t>(value);
}

// Whether the compressed block inflates to exactly `plain` bytes, found without ever holding
// much more than what it really inflates to.
bool inflatesTo(libdeflate_decompressor* inflater, const std::uint8_t* data, std::size_t size,
                std::size_t plain, std::vector<std::uint8_t>& scratch) {
    std::size_t room =
        std::min<std::size_t>(plain, std::max<std::size_t>(kTrustedInflation * size, kPlainlyBacked));
    for (;;) {
        scratch.resize(room);
        std::size_t written = 0;
        const libdeflate_result result =
            libdeflate_zlib_decompress(inflater, data, size, scratch.data(), room, &written);
        if (result == LIBDEFLATE_SUCCESS) return written == plain;
        if (result != LIBDEFLATE_INSUFFICIENT_SPACE || room == plain) return false;
        room = room > plain / 4 ? plain : room * 4;
    }
}

using Inflater = std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)>;

Inflater makeInflater() {
    Inflater inflater(libdeflate_alloc_decompressor(), &libdeflate_free_decompressor);
    if (!inflater) throw std::bad_alloc();
    return inflater;
}

// Numbers of one type converted to another, written where they belong in the kept array.
template <typename From, typename To>
void convertNumbers(const std::uint8_t* bytes, std::size_t count, To* out) {
    bool fits = true;
    for (std::size_t i = 0; i < count; ++i) {
        From value;
        std::memcpy(&value, bytes + i * sizeof(From), sizeof(From));
        if constexpr (std::is_integral_v<From> && std::is_integral_v<To>) {
            if constexpr (std::is_signed_v<From>) {
                fits &= value >= static_cast<std::int64_t>(std::numeric_limits<To>::min()) &&
                        value <= static_cast<std::int64_t>(std::numeric_limits<To>::max());
            } else {
                fits &= static_cast<std::uint64_t>(value) <=
                        static_cast<std::uint64_t>(std::numeric_limits<To>::max());
            }
        }
        out[i] = static_cast<To>(value);
    }
    if (!fits) throw std::range_error("a value does not fit the array it is read into");
}

using Converter = void (*)(const std::uint8_t*, std::size_t, void*);

template <typename From, typename To>
Converter converter() {
    return [](const std::uint8_t* bytes, std::size_t count, void* out) {
        convertNumbers<From, To>(bytes, count, static_cast<To*>(out));
    };
}

template <typename To>
Converter integerConverter(NumberType stored) {
    switch (stored) {
        case NumberType::Int8:
            return converter<std::int8_t, To>();
        case NumberType::UInt8:
            return converter<std::uint8_t, To>();
        case NumberType::Int16:
            return converter<std::int16_t, To>();
        case NumberType::UInt16:
            return converter<std::uint16_t, To>();
        case NumberType::Int32:
            return converter<std::int32_t, To>();
        case NumberType::UInt32:
            return converter<std::uint32_t, To>();
        case NumberType::Int64:
            return converter<std::int64_t, To>();
        case NumberType::UInt64:
            return converter<std::uint64_t, To>();
        default:
            return nullptr;
    }
}

// Where the decoded bytes go: copied when the kept type is the stored one, converted otherwise.
class Target {
public:
    Target(NumberType stored, NumberType kept, void* out, std::size_t count)
        : m_storedSize(numberSize(stored)),
          m_keptSize(numberSize(kept)),
          m_out(static_cast<std::uint8_t*>(out)),
          m_count(count) {
        if (stored == kept) return;
        if (kept == NumberType::Int32) m_convert = integerConverter<std::int32_t>(stored);
        if (kept == NumberType::Int64) m_convert = integerConverter<std::int64_t>(stored);
        if (stored == NumberType::Float32 && kept == NumberType::Float64)
            m_convert = converter<float, double>();
        if (m_convert == nullptr) throw std::invalid_argument("no such conversion between number types");
    }

    std::uint64_t bytes() const { return static_cast<std::uint64_t>(m_count) * m_storedSize; }
    std::size_t storedSize() const { return m_storedSize; }
    // Where the data's bytes can be written as they are, when nothing is converted.
    std::uint8_t* direct() const { return m_convert == nullptr ? m_out : nullptr; }

    // Takes `size` bytes of data from byte `offset` on: whole numbers, offset on a number's start.
    void put(std::uint64_t offset, const std::uint8_t* bytes, std::size_t size) const {
        if (m_convert == nullptr) {
            std::memcpy(m_out + offset, bytes, size);
        } else {
            m_convert(bytes, size / m_storedSize, m_out + offset / m_storedSize * m_keptSize);
        }
    }

private:
    std::size_t m_storedSize;
    std::size_t m_keptSize;
    std::uint8_t* m_out;
    std::size_t m_count;
    Converter m_convert = nullptr;
};

// Data bytes that arrive in pieces of any length, one after the other, given to the target a
// whole number of numbers at a time; bytes past the array's size are dropped.
class SequentialWriter {
public:
    explicit SequentialWriter(const Target& target) : m_target(target) {}

    void write(const std::uint8_t* bytes, std::size_t size) {
        size = static_cast<std::size_t>(
            std::min<std::uint64_t>(size, m_target.bytes() - m_written - m_carry.size()));
        const std::size_t unit = m_target.storedSize();
        if (!m_carry.empty()) {
            const std::size_t take = std::min(size, unit - m_carry.size());
            m_carry.insert(m_carry.end(), bytes, bytes + take);
            bytes += take;
            size -= take;
            if (m_carry.size() < unit) return;
            m_target.put(m_written, m_carry.data(), unit);
            m_written += unit;
            m_carry.clear();
        }
        const std::size_t whole = size / unit * unit;
        if (whole > 0) m_target.put(m_written, bytes, whole);
        m_written += whole;
        m_carry.assign(bytes + whole, bytes + size);
    }

    std::uint64_t written() const { return m_written + m_carry.size(); }

private:
    const Target& m_target;
    std::uint64_t m_written = 0;
    std::vector<std::uint8_t> m_carry;
};

// The sizes at the head of an array: decoded from base64 or read as they are.
std::vector<std::uint8_t> readHeader(const ByteSource& source, std::uint64_t start, std::uint64_t end,
                                     const BinaryLayout& layout, std::size_t bytes) {
    std::vector<std::uint8_t> header;
    if (layout.base64) {
        Base64Text(source, start, end).decode(quartetsFor(bytes), header);
    } else {
        const std::size_t available = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, end - start));
        header.resize(available);
        header.resize(source.read(start, available, header.data()));
    }
    return header;
}

// Inflates compressed blocks whose bytes lie one after the other in `compressed`: block k's
// `sizes[k]` bytes to `plain[k]` bytes at byte `to[k]` of the data. Batches share two threads.
void inflateBatch(const std::uint8_t* compressed, const std::uint64_t* sizes, const std::uint64_t* plain,
                  const std::uint64_t* to, std::size_t first, std::size_t end, const Target& target) {
    const auto inflateRange = [&](std::size_t from, std::size_t until) {
        const Inflater inflater = makeInflater();
        std::vector<std::uint8_t> scratch;
        const std::uint8_t* bytes = compressed;
        for (std::size_t k = first; k < from; ++k) bytes += sizes[k];
        for (std::size_t k = from; k < until; ++k) {
            std::uint8_t* into = target.direct() != nullptr ? target.direct() + to[k] : nullptr;
            if (into == nullptr) {
                scratch.resize(static_cast<std::size_t>(plain[k]));
                into = scratch.data();
            }
            std::size_t written = 0;
            const libdeflate_result result =
                libdeflate_zlib_decompress(inflater.get(), bytes, static_cast<std::size_t>(sizes[k]), into,
                                           static_cast<std::size_t>(plain[k]), &written);
            if (result != LIBDEFLATE_SUCCESS || written != plain[k])
                throw std::invalid_argument("compressed block " + std::to_string(k) +
                                            " does not inflate to its size");
            if (target.direct() == nullptr) target.put(to[k], into, written);
            bytes += sizes[k];
        }
    };
    if (end - first < 4) {
        inflateRange(first, end);
    } else {
        const std::size_t middle = first + (end - first) / 2;
        runBoth([&] { inflateRange(first, middle); }, [&] { inflateRange(middle, end); });
    }
}

struct BlockTable {
    std::vector<std::uint64_t> sizes;  // compressed
    std::vector<std::uint64_t> plain;
    std::vector<std::uint64_t> to;  // where each block's bytes start in the data
    std::size_t headerBytes = 0;
    std::uint64_t total = 0;
};

BlockTable readBlockTable(const ByteSource& source, std::uint64_t start, std::uint64_t end,
                          const BinaryLayout& layout) {
    const int width = layout.headerBytes;
    const std::uint64_t size = end - start;
    std::vector<std::uint8_t> header =
        readHeader(source, start, end, layout, static_cast<std::size_t>(width));
    if (header.size() < static_cast<std::size_t>(width))
        throw std::invalid_argument("the array has no header");
    const std::size_t blocks = checkedSize(readSize(header.data(), width), "number of blocks");
    // Every block takes a header entry: more blocks than bytes cannot be.
    if (blocks > size) throw std::invalid_argument("the header lists more blocks than the data holds");
    BlockTable table;
    table.headerBytes = (3 + blocks) * static_cast<std::size_t>(width);
    header = readHeader(source, start, end, layout, table.headerBytes);
    if (header.size() < table.headerBytes)
        throw std::invalid_argument("the array's header runs past the end of the data");
    const std::uint64_t block = readSize(header.data() + width, width);
    const std::uint64_t last = readSize(header.data() + 2 * width, width);
    table.sizes.resize(blocks);
    table.plain.resize(blocks);
    table.to.resize(blocks + 1, 0);
    // The compressed bytes there can be: the raw bytes after the header, or what the text decodes to.
    const std::uint64_t available =
        layout.base64 ? size / 4 * 3 + 3 : size - std::min<std::uint64_t>(size, table.headerBytes);
    std::uint64_t compressed = 0;
    for (std::size_t k = 0; k < blocks; ++k) {
        table.sizes[k] = readSize(header.data() + (3 + k) * width, width);
        table.plain[k] = (k + 1 == blocks && last != 0) ? last : block;
        if (table.sizes[k] > size || table.plain[k] > kLargestInflation * table.sizes[k] + 64)
            throw std::invalid_argument("compressed block " + std::to_string(k) + " does not fit the data");
        compressed += table.sizes[k];
        if (compressed > available)
            throw std::invalid_argument("the compressed blocks run past the end of the data");
        table.to[k + 1] = table.to[k] + table.plain[k];
    }
    table.total = table.to[blocks];
    return table;
}

// Calls `use(first, last, bytes)` for the compressed blocks of the array, a batch of about a
// window's worth at a time: blocks [first, last), their compressed bytes one after the other
// at `bytes`. In base64 text, sizes and blocks are two texts, one after the other; the blocks'
// text is decoded a window at a time, as the batches need it.
template <typename Use>
void forEachBatch(const ByteSource& source, std::uint64_t start, std::uint64_t end,
                  const BinaryLayout& layout, const BlockTable& table, Use use) {
    const std::size_t blocks = table.sizes.size();
    std::vector<std::uint8_t> batch;
    const auto batches = [&](auto fetch) {
        for (std::size_t first = 0; first < blocks;) {
            std::size_t last = first;
            std::uint64_t bytes = 0;
            while (last < blocks && (last == first || bytes + table.sizes[last] <= kWindowBytes))
                bytes += table.sizes[last++];
            batch.resize(static_cast<std::size_t>(bytes));
            // Blocks of no bytes at all fetch nothing (an empty batch may have no buffer).
            if (bytes > 0 && fetch(static_cast<std::size_t>(bytes), batch.data()) < bytes)
                throw std::invalid_argument("the compressed blocks run past the end of the data");
            use(first, last, static_cast<const std::uint8_t*>(batch.data()));
            first = last;
        }
    };
    if (layout.base64) {
        Base64Text text(source, start, end);
        std::vector<std::uint8_t> header;
        text.decode(quartetsFor(table.headerBytes), header);
        std::vector<std::uint8_t> pending;
        std::size_t used = 0;
        bool ended = false;
        batches([&](std::size_t bytes, std::uint8_t* out) {
            while (pending.size() - used < bytes && !ended) {
                pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(used));
                used = 0;
                const bool padded = text.decode(kWindowBytes / 3, pending);
                ended = padded || text.atEnd();
            }
            const std::size_t n = std::min(bytes, pending.size() - used);
            std::memcpy(out, pending.data() + used, n);
            used += n;
            return n;
        });
        // The rest of the text must still be base64, as when the whole text was decoded at once.
        while (!ended) {
            pending.clear();
            ended = text.decode(kWindowBytes / 3, pending) || text.atEnd();
        }
    } else {
        std::uint64_t at = start + table.headerBytes;
        batches([&](std::size_t bytes, std::uint8_t* out) {
            const std::size_t n =
                at < end
                    ? source.read(at, static_cast<std::size_t>(std::min<std::uint64_t>(bytes, end - at)), out)
                    : 0;
            at += n;
            return n;
        });
    }
}

// Refuses a block table whose claims the compressed data do not back (see kTrustedInflation),
// before anything of the claimed size is made.
void checkClaims(const ByteSource& source, std::uint64_t start, std::uint64_t end, const BinaryLayout& layout,
                 const BlockTable& table) {
    std::uint64_t compressed = 0;
    for (const std::uint64_t size : table.sizes) compressed += size;
    if (table.total <= kTrustedInflation * compressed + kPlainlyBacked) return;
    // Each batch's blocks are tried in two halves at once, each half with its own inflater.
    const Inflater inflaters[2] = {makeInflater(), makeInflater()};
    std::vector<std::uint8_t> scratch[2];
    forEachBatch(source, start, end, layout, table,
                 [&](std::size_t first, std::size_t last, const std::uint8_t* at) {
                     const auto tryBlocks = [&](int half, std::size_t from, std::size_t until) {
                         const std::uint8_t* bytes = at;
                         for (std::size_t k = first; k < from; ++k) bytes += table.sizes[k];
                         for (std::size_t k = from; k < until; ++k) {
                             const auto packed = static_cast<std::size_t>(table.sizes[k]);
                             if (table.plain[k] > kTrustedInflation * table.sizes[k] &&
                                 !inflatesTo(inflaters[half].get(), bytes, packed,
                                             static_cast<std::size_t>(table.plain[k]), scratch[half]))
                                 throw std::invalid_argument("compressed block " + std::to_string(k) +
                                                             " does not inflate to its size");
                             bytes += packed;
                         }
                     };
                     if (last - first < 4) {
                         tryBlocks(0, first, last);
                         return;
                     }
                     const std::size_t middle = first + (last - first) / 2;
                     runBoth([&] { tryBlocks(0, first, middle); }, [&] { tryBlocks(1, middle, last); });
                 });
}

std::uint64_t compressedBytes(const ByteSource& source, std::uint64_t start, std::uint64_t end,
                              const BinaryLayout& layout) {
    const BlockTable table = readBlockTable(source, start, end, layout);
    checkClaims(source, start, end, layout, table);
    return table.total;
}

std::uint64_t plainBytes(const ByteSource& source, std::uint64_t start, std::uint64_t end,
                         const BinaryLayout& layout) {
    const int width = layout.headerBytes;
    const std::vector<std::uint8_t> header =
        readHeader(source, start, end, layout, static_cast<std::size_t>(width));
    if (header.size() < static_cast<std::size_t>(width))
        throw std::invalid_argument("the array has no header");
    const std::uint64_t bytes = checkedSize(readSize(header.data(), width), "array size");
    // Checked before anything of that size is made: raw bytes after the header, or what the text decodes to.
    const std::uint64_t size = end - start;
    if (bytes > (layout.base64 ? size / 4 * 3 + 3 : size - static_cast<std::uint64_t>(width)))
        throw std::invalid_argument("the array runs past the end of the data");
    return bytes;
}

void decodeCompressed(const ByteSource& source, std::uint64_t start, std::uint64_t end,
                      const BinaryLayout& layout, const Target& target) {
    const BlockTable table = readBlockTable(source, start, end, layout);
    if (table.total != target.bytes()) throw std::invalid_argument("an array of a size its type cannot fill");
    const std::size_t blocks = table.sizes.size();
    // Converted numbers must not straddle two blocks; the writers VTK knows use blocks of a
    // whole number of numbers, and any other block size is taken one block at a time.
    bool aligned = true;
    for (std::size_t k = 0; k < blocks; ++k) aligned &= table.to[k] % target.storedSize() == 0;
    SequentialWriter sequential(target);
    forEachBatch(
        source, start, end, layout, table, [&](std::size_t first, std::size_t last, const std::uint8_t* at) {
            if (aligned || target.direct() != nullptr) {
                inflateBatch(at, table.sizes.data(), table.plain.data(), table.to.data(), first, last,
                             target);
                return;
            }
            const Inflater inflater = makeInflater();
            std::vector<std::uint8_t> plain;
            for (std::size_t k = first; k < last; ++k) {
                plain.resize(static_cast<std::size_t>(table.plain[k]));
                std::size_t written = 0;
                if (libdeflate_zlib_decompress(inflater.get(), at, static_cast<std::size_t>(table.sizes[k]),
                                               plain.data(), plain.size(), &written) != LIBDEFLATE_SUCCESS ||
                    written != plain.size())
                    throw std::invalid_argument("compressed block " + std::to_string(k) +
                                                " does not inflate to its size");
                sequential.write(plain.data(), plain.size());
                at += table.sizes[k];
            }
        });
}

void decodePlain(const ByteSource& source, std::uint64_t start, std::uint64_t end, const BinaryLayout& layout,
                 const Target& target) {
    const auto width = static_cast<std::size_t>(layout.headerBytes);
    if (plainBytes(source, start, end, layout) != target.bytes())
        throw std::invalid_argument("an array of a size its type cannot fill");
    SequentialWriter writer(target);
    std::vector<std::uint8_t> window;
    if (!layout.base64) {
        std::uint64_t at = start + width;
        while (writer.written() < target.bytes()) {
            window.resize(static_cast<std::size_t>(
                std::min<std::uint64_t>(kWindowBytes, target.bytes() - writer.written())));
            const std::size_t got = source.read(at, window.size(), window.data());
            if (got == 0) throw std::invalid_argument("the array runs past the end of the data");
            writer.write(window.data(), got);
            at += got;
        }
        return;
    }
    // The size may be a base64 text of its own (VTK writes it so) or open the same text as the
    // data (as other writers do): padding after the size tells which.
    Base64Text text(source, start, end);
    bool padded = text.decode(quartetsFor(width), window);
    if (window.size() < width) throw std::invalid_argument("the array has no header");
    if (padded) {
        window.clear();
    } else {
        window.erase(window.begin(), window.begin() + static_cast<std::ptrdiff_t>(width));
    }
    writer.write(window.data(), window.size());
    bool ended = false;
    while (!ended) {
        window.clear();
        ended = text.decode(kWindowBytes / 3, window) || text.atEnd();
        writer.write(window.data(), window.size());
    }
    if (writer.written() < target.bytes())
        throw std::invalid_argument("the array runs past the end of the data");
}

}  // namespace

std::size_t numberSize(NumberType type) {
    switch (type) {
        case NumberType::Int8:
        case NumberType::UInt8:
            return 1;
        case NumberType::Int16:
        case NumberType::UInt16:
            return 2;
        case NumberType::Int32:
        case NumberType::UInt32:
        case NumberType::Float32:
            return 4;
        case NumberType::Int64:
        case NumberType::UInt64:
        case NumberType::Float64:
            return 8;
    }
    return 1;
}

std::uint64_t binaryArrayBytes(const ByteSource& source, std::uint64_t start, std::uint64_t end,
                               const BinaryLayout& layout) {
    if (layout.headerBytes != 4 && layout.headerBytes != 8)
        throw std::invalid_argument("sizes of 4 or 8 bytes");
    end = std::min(end, source.size());
    if (start > end) throw std::invalid_argument("the array lies outside the data");
    return layout.zlib ? compressedBytes(source, start, end, layout) : plainBytes(source, start, end, layout);
}

void decodeBinaryArrayInto(const ByteSource& source, std::uint64_t start, std::uint64_t end,
                           const BinaryLayout& layout, NumberType stored, NumberType kept, void* out,
                           std::size_t count) {
    if (layout.headerBytes != 4 && layout.headerBytes != 8)
        throw std::invalid_argument("sizes of 4 or 8 bytes");
    end = std::min(end, source.size());
    if (start > end) throw std::invalid_argument("the array lies outside the data");
    const Target target(stored, kept, out, count);
    if (layout.zlib) {
        decodeCompressed(source, start, end, layout, target);
    } else {
        decodePlain(source, start, end, layout, target);
    }
}

std::vector<std::uint8_t> decodeBinaryArray(const std::uint8_t* data, std::size_t size,
                                            const BinaryLayout& layout) {
    const MemorySource source(data, size);
    std::vector<std::uint8_t> bytes(checkedSize(binaryArrayBytes(source, 0, size, layout), "array size"));
    decodeBinaryArrayInto(source, 0, size, layout, NumberType::UInt8, NumberType::UInt8, bytes.data(),
                          bytes.size());
    return bytes;
}

}  // namespace korvel::formats
