/*
 * Turns one stored array, base64 or raw, compressed or plain, into its bytes. decodeBinaryArray
 * checks the header width and picks the path. decodePlain reads a single size and cuts out that
 * many bytes; decodeCompressed reads a block count, two plain sizes and one compressed size per
 * block, then passes them to inflateBlocks. Both base64 paths go through decodeQuartets, whose
 * returned position lets a second call continue where the first stopped.
 */
#include "formats/vtk_binary.h"

#include <array>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include <libdeflate.h>

#include "base/concurrency.h"

namespace korvel::formats {

namespace {

// Deflate cannot expand data by more than about 1032 to 1: a header that claims more is damaged,
// and is refused before anything of that size is allocated.
constexpr std::uint64_t kLargestInflation = 1032;

// Bytes outside the alphabet hold -1, since 0 is a real value, that of 'A'.
constexpr std::array<std::int8_t, 256> makeSextets() {
    std::array<std::int8_t, 256> table{};
    for (auto& value : table) value = -1;
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    return table;
}
constexpr std::array<std::int8_t, 256> kSextets = makeSextets();

bool isSpace(std::uint8_t c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\v' || c == '\f'; }

// Decodes base64 from text[at] on, at most `quartets` groups of four characters (or to the end
// of the text or the first padding), appending to `out`; returns where it stopped and whether
// it stopped on padding.
std::size_t decodeQuartets(const std::uint8_t* text, std::size_t size, std::size_t at, std::size_t quartets,
                           std::vector<std::uint8_t>& out, bool* padded = nullptr) {
    if (padded != nullptr) *padded = false;
    // The cap by size / 4 + 1 matters when quartets is SIZE_MAX, which times 3 would wrap around.
    out.reserve(out.size() + std::min(quartets, size / 4 + 1) * 3);
    std::uint32_t bits = 0;
    int count = 0;
    std::size_t done = 0;
    while (at < size && done < quartets) {
        const std::uint8_t c = text[at];
        const std::int8_t sextet = kSextets[c];
        if (sextet >= 0) {
            // Each character adds six bits, so four give 24 bits, or three bytes. "TWFu" has the
            // values 19, 22, 5 and 46, which join to 0x4D616E, the bytes of "Man".
            bits = (bits << 6) | static_cast<std::uint32_t>(sextet);
            ++at;
            if (++count == 4) {
                out.push_back(static_cast<std::uint8_t>(bits >> 16));
                out.push_back(static_cast<std::uint8_t>(bits >> 8));
                out.push_back(static_cast<std::uint8_t>(bits));
                bits = 0;
                count = 0;
                ++done;
            }
        } else if (isSpace(c)) {
            ++at;
        } else if (c == '=') {
            if (count < 2) throw std::invalid_argument("misplaced base64 padding at byte " + std::to_string(at));
            // Two characters carry 12 bits, one byte and four spare bits; three carry 18, two
            // bytes and two spare. The shifts drop the spare bits.
            if (count == 2) {
                out.push_back(static_cast<std::uint8_t>(bits >> 4));
            } else {
                out.push_back(static_cast<std::uint8_t>(bits >> 10));
                out.push_back(static_cast<std::uint8_t>(bits >> 2));
            }
            while (at < size && (text[at] == '=' || isSpace(text[at]))) ++at;
            // By now `at` is past the padding and any space after it, so a following base64 text
            // can be decoded from there.
            if (padded != nullptr) *padded = true;
            return at;
        } else {
            throw std::invalid_argument("not base64 at byte " + std::to_string(at));
        }
    }
    if (count != 0 && done < quartets) throw std::invalid_argument("base64 text ends inside a group of four");
    return at;
}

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

// Inflates zlib blocks: `sizes` are compressed sizes, `block` and `last` the uncompressed size of
// every block and of the last (0: as large as the others).
std::vector<std::uint8_t> inflateBlocks(const std::uint8_t* data, std::size_t size, const std::uint64_t* sizes,
                                        std::size_t blocks, std::uint64_t block, std::uint64_t last) {
    // Running totals with one extra entry: block k is read from from[k] to from[k + 1] and written
    // from to[k] to to[k + 1]. Compressed sizes 100 and 80, with plain sizes 32768 and 1000, give
    // from = 0, 100, 180 and to = 0, 32768, 33768.
    std::vector<std::size_t> from(blocks + 1, 0), to(blocks + 1, 0);
    for (std::size_t k = 0; k < blocks; ++k) {
        const std::uint64_t plain = (k + 1 == blocks && last != 0) ? last : block;
        // Comparing sizes[k] with size first bounds the product in the second test and the sum in
        // from[k + 1].
        if (sizes[k] > size || plain > kLargestInflation * sizes[k] + 64)
            throw std::invalid_argument("compressed block " + std::to_string(k) + " does not fit the data");
        from[k + 1] = from[k] + static_cast<std::size_t>(sizes[k]);
        to[k + 1] = to[k] + static_cast<std::size_t>(plain);
        if (from[k + 1] > size) throw std::invalid_argument("the compressed blocks run past the end of the data");
    }
    // Allocated whole before any block is inflated, so both threads write to their own parts of it
    // and it never moves.
    std::vector<std::uint8_t> out(to[blocks]);
    const auto inflateRange = [&](std::size_t first, std::size_t end) {
        // One decompressor for each call, because libdeflate does not let two threads use the same
        // one at once.
        const std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)> inflater(
            libdeflate_alloc_decompressor(), &libdeflate_free_decompressor);
        if (!inflater) throw std::bad_alloc();
        for (std::size_t k = first; k < end; ++k) {
            std::size_t written = 0;
            const libdeflate_result result =
                libdeflate_zlib_decompress(inflater.get(), data + from[k], from[k + 1] - from[k], out.data() + to[k],
                                           to[k + 1] - to[k], &written);
            // Given a pointer for the count, libdeflate reports success even when a block comes
            // out short, so the count is tested as well.
            if (result != LIBDEFLATE_SUCCESS || written != to[k + 1] - to[k])
                throw std::invalid_argument("compressed block " + std::to_string(k) + " does not inflate to its size");
        }
    };
    if (blocks < 4) {
        inflateRange(0, blocks);
    } else {
        // Five blocks split into 0 to 1 and 2 to 4.
        runBoth([&] { inflateRange(0, blocks / 2); }, [&] { inflateRange(blocks / 2, blocks); });
    }
    return out;
}

// The header's length depends on the number of blocks, so the first entry is read alone, and then
// the whole header is read again from the start.
std::vector<std::uint8_t> decodeCompressed(const std::uint8_t* data, std::size_t size, const BinaryLayout& layout) {
    const int width = layout.headerBytes;
    std::vector<std::uint8_t> header;
    std::size_t at = 0;
    if (layout.base64) {
        decodeQuartets(data, size, 0, quartetsFor(static_cast<std::size_t>(width)), header);
    } else {
        header.assign(data, data + std::min(size, static_cast<std::size_t>(width)));
    }
    if (header.size() < static_cast<std::size_t>(width)) throw std::invalid_argument("the array has no header");
    const std::size_t blocks = checkedSize(readSize(header.data(), width), "number of blocks");
    // Every block takes a header entry: more blocks than bytes cannot be.
    if (blocks > size) throw std::invalid_argument("the header lists more blocks than the data holds");
    // The three entries before the compressed sizes are the block count, the plain block size and
    // the last block's plain size. Two blocks with 4-byte entries make 20 bytes, or 7 base64
    // groups.
    const std::size_t headerBytes = (3 + blocks) * static_cast<std::size_t>(width);
    // decodeQuartets appends, so the bytes of the first reading must go before the second.
    header.clear();
    std::vector<std::uint8_t> payload;
    const std::uint8_t* compressed = nullptr;
    std::size_t compressedSize = 0;
    if (layout.base64) {
        // Sizes and blocks are two base64 texts, one after the other.
        at = decodeQuartets(data, size, 0, quartetsFor(headerBytes), header);
        decodeQuartets(data, size, at, SIZE_MAX, payload);
        compressed = payload.data();
        compressedSize = payload.size();
    } else {
        if (size < headerBytes) throw std::invalid_argument("the array's header runs past the end of the data");
        header.assign(data, data + headerBytes);
        compressed = data + headerBytes;
        compressedSize = size - headerBytes;
    }
    // Catches a base64 header that padding ended early.
    if (header.size() < headerBytes) throw std::invalid_argument("the array's header runs past the end of the data");
    std::vector<std::uint64_t> sizes(blocks);
    for (std::size_t k = 0; k < blocks; ++k) sizes[k] = readSize(header.data() + (3 + k) * width, width);
    return inflateBlocks(compressed, compressedSize, sizes.data(), blocks, readSize(header.data() + width, width),
                         readSize(header.data() + 2 * width, width));
}

std::vector<std::uint8_t> decodePlain(const std::uint8_t* data, std::size_t size, const BinaryLayout& layout) {
    const auto width = static_cast<std::size_t>(layout.headerBytes);
    if (!layout.base64) {
        if (size < width) throw std::invalid_argument("the array has no header");
        const std::size_t bytes = checkedSize(readSize(data, layout.headerBytes), "array size");
        // Subtracting from size, already known to be at least width, cannot wrap around.
        if (bytes > size - width) throw std::invalid_argument("the array runs past the end of the data");
        return std::vector<std::uint8_t>(data + width, data + width + bytes);
    }
    // The size may be a base64 text of its own (VTK writes it so) or open the same text as the
    // data (as other writers do): padding after the size tells which.
    std::vector<std::uint8_t> decoded;
    bool padded = false;
    std::size_t at = decodeQuartets(data, size, 0, quartetsFor(width), decoded, &padded);
    if (decoded.size() < width) throw std::invalid_argument("the array has no header");
    const std::size_t bytes = checkedSize(readSize(decoded.data(), layout.headerBytes), "array size");
    // Without padding, the groups read for the size also hold the first data bytes: a 4-byte size
    // takes 2 groups, or 6 bytes, so 2 of them are data. They stay in `decoded`, and only the size
    // is skipped.
    std::size_t skip = width;
    // Padding ended the size's own text, so the data starts afresh at `at` and nothing read so far
    // belongs to it.
    if (padded) {
        decoded.clear();
        skip = 0;
    }
    decodeQuartets(data, size, at, SIZE_MAX, decoded);
    if (decoded.size() < skip + bytes) throw std::invalid_argument("the array runs past the end of the data");
    decoded.erase(decoded.begin(), decoded.begin() + static_cast<std::ptrdiff_t>(skip));
    // Drops whatever was decoded beyond the stated size.
    decoded.resize(bytes);
    return decoded;
}

}  // namespace

std::vector<std::uint8_t> decodeBinaryArray(const std::uint8_t* data, std::size_t size, const BinaryLayout& layout) {
    // readSize gathers its value in 64 bits, so a wider entry would lose its high bytes.
    if (layout.headerBytes != 4 && layout.headerBytes != 8) throw std::invalid_argument("sizes of 4 or 8 bytes");
    return layout.zlib ? decodeCompressed(data, size, layout) : decodePlain(data, size, layout);
}

}  // namespace korvel::formats
