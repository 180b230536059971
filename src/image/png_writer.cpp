// The one translation unit that compiles stb_image_write. Its functions stay private to this
// file. stb files the rows under the "up" filter, which leaves the background and the flat
// faces as runs of zeros, and libdeflate compresses them at a middle level: a frame is
// encoded on a worker while the next one is drawn, so it can afford a stronger level than the
// fastest, and libdeflate reaches it in about the time zlib takes for its fastest. Unfiltered
// files are put together here, chunk by chunk, around one libdeflate stream.
#include "image/png_writer.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

namespace {

// libdeflate's levels run from 0 to 12; 10 and up search exhaustively, several times slower.
constexpr int kUpFilterLevel = 6;
// The fastest level that still finds matches: the unfiltered rows' repeated colours are long
// matches that it takes as well as the slower levels do.
constexpr int kUnfilteredLevel = 1;

struct FreeCompressor {
    void operator()(libdeflate_compressor* compressor) const { libdeflate_free_compressor(compressor); }
};

using Compressor = std::unique_ptr<libdeflate_compressor, FreeCompressor>;

// One compressor of each level per thread, kept: setting one up costs more than a small
// frame's compression.
libdeflate_compressor* threadCompressor(int level) {
    if (level == kUnfilteredLevel) {
        thread_local Compressor fastest(libdeflate_alloc_compressor(kUnfilteredLevel));
        return fastest.get();
    }
    thread_local Compressor middle(libdeflate_alloc_compressor(kUpFilterLevel));
    return middle.get();
}

// stb's hook for its zlib stream; the result is released with STBIW_FREE (free).
unsigned char* compressWithLibdeflate(unsigned char* data, int length, int* outLength, int /*quality*/) {
    libdeflate_compressor* const compressor = threadCompressor(kUpFilterLevel);
    if (compressor == nullptr) return nullptr;
    const std::size_t room = libdeflate_zlib_compress_bound(compressor, static_cast<std::size_t>(length));
    auto* out = static_cast<unsigned char*>(std::malloc(room));
    if (out == nullptr) return nullptr;
    const std::size_t written =
        libdeflate_zlib_compress(compressor, data, static_cast<std::size_t>(length), out, room);
    if (written == 0) {
        std::free(out);
        return nullptr;
    }
    *outLength = static_cast<int>(written);
    return out;
}

}  // namespace

#define STBIW_ZLIB_COMPRESS compressWithLibdeflate
#include "image/stb_image_write_private.h"

namespace korvel {

namespace {

constexpr int kUpFilter = 2;

struct FreeWithStb {
    void operator()(unsigned char* bytes) const { STBIW_FREE(bytes); }
};
using StbBytes = std::unique_ptr<unsigned char, FreeWithStb>;

StbBytes encode(int width, int height, const std::uint8_t* rgba, RowOrder order, int& length) {
    // stb keeps both settings in globals: set once, never written while a worker encodes.
    static const bool configured = [] {
        stbi_flip_vertically_on_write(1);
        stbi_write_force_png_filter = kUpFilter;
        return true;
    }();
    (void)configured;
    // Flipped, stb starts from the row at `rows` and steps `step` bytes up the image for each
    // next one; rows given top first are stepped through backwards, with no copy turned over.
    const int row = width * 4;
    const std::uint8_t* rows = rgba;
    int step = row;
    if (order == RowOrder::TopDown && height > 0) {
        rows = rgba + static_cast<std::size_t>(height - 1) * static_cast<std::size_t>(row);
        step = -row;
    }
    return StbBytes(stbi_write_png_to_mem(rows, step, width, height, 4, &length));
}

// The longest file name (one component of a path) the file systems we write to take.
constexpr std::size_t kLongestName = 255;
// Attempts at a fresh temporary name before giving up: names are unique per process and call,
// so only someone else's files under the same names can take them all.
constexpr int kNameAttempts = 100;

// Creates a file of a name nobody else uses, next to `path`, for writing only: never
// following a link planted under that name, never opening a file that exists, so that
// neither a link nor a second recording into the same directory can redirect the bytes. The
// name is the target's own, shortened where needed so that it stays a legal file name
// however long the target's is.
int createTemporaryBeside(const std::string& path, std::string& name) {
    static std::atomic<unsigned> counter{0};
    const std::size_t slash = path.rfind('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const std::string suffix = ".part-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        const std::size_t kept = std::min(path.size() - nameStart, kLongestName - suffix.size());
        name = path.substr(0, nameStart + kept) + suffix;
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;  // errno: EEXIST
}

// Whether `path` may be replaced by a new file: it names nothing yet, a regular file, or a link
// to one. A device, a named pipe or a directory (or a link to one) is never renamed over: as
// root, a picture written to /dev/null would otherwise replace the system's /dev/null.
bool replaceable(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return errno == ENOENT;
    if (S_ISREG(status.st_mode)) return true;
    errno = S_ISDIR(status.st_mode) ? EISDIR : EEXIST;
    return false;
}

bool writeAll(int fd, const unsigned char* bytes, std::size_t length) {
    while (length > 0) {
        const ssize_t written = ::write(fd, bytes, length);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes += written;
        length -= static_cast<std::size_t>(written);
    }
    return true;
}

void appendBigEndian(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// The encoded file with a tEXt chunk for each pair inserted after the header chunk (the
// 8-byte signature, then IHDR: length, type, 13 bytes, CRC). stb writes no text of its own.
std::vector<std::uint8_t> withText(const unsigned char* png, std::size_t length, const PngText& text) {
    constexpr std::size_t kAfterHeader = 8 + 4 + 4 + 13 + 4;
    std::vector<std::uint8_t> out(png, png + kAfterHeader);
    for (const auto& [keyword, value] : text) {
        std::vector<std::uint8_t> chunk{'t', 'E', 'X', 't'};
        chunk.insert(chunk.end(), keyword.begin(), keyword.end());
        chunk.push_back(0);
        chunk.insert(chunk.end(), value.begin(), value.end());
        appendBigEndian(out, static_cast<std::uint32_t>(chunk.size() - 4));
        out.insert(out.end(), chunk.begin(), chunk.end());
        appendBigEndian(out, libdeflate_crc32(0, chunk.data(), chunk.size()));
    }
    out.insert(out.end(), png + kAfterHeader, png + length);
    return out;
}

// An IDAT chunk's length is a 31-bit number; a stream longer than this goes in several.
constexpr std::size_t kLongestChunk = std::size_t{1} << 30;

void appendChunk(std::vector<std::uint8_t>& out, const char (&type)[5], const std::uint8_t* data,
                 std::size_t length) {
    appendBigEndian(out, static_cast<std::uint32_t>(length));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    if (length > 0) out.insert(out.end(), data, data + length);
    appendBigEndian(out, libdeflate_crc32(0, out.data() + start, out.size() - start));
}

// The PNG file of the image with every row unfiltered (filter type 0): each row is copied
// behind its filter byte, top row first, and the whole is one zlib stream.
std::vector<std::uint8_t> encodeUnfilteredOrThrow(int width, int height, const std::uint8_t* rgba,
                                                  RowOrder order, const PngText& text) {
    if (width <= 0 || height <= 0) return {};
    libdeflate_compressor* const compressor = threadCompressor(kUnfilteredLevel);
    if (compressor == nullptr) return {};
    const std::size_t row = static_cast<std::size_t>(width) * 4;
    const auto rows = static_cast<std::size_t>(height);
    std::vector<std::uint8_t> filed((row + 1) * rows);
    for (std::size_t y = 0; y < rows; ++y) {
        const std::size_t from = order == RowOrder::TopDown ? y : rows - 1 - y;
        std::uint8_t* const line = filed.data() + y * (row + 1);
        line[0] = 0;
        std::memcpy(line + 1, rgba + from * row, row);
    }
    std::vector<std::uint8_t> stream(libdeflate_zlib_compress_bound(compressor, filed.size()));
    const std::size_t compressed =
        libdeflate_zlib_compress(compressor, filed.data(), filed.size(), stream.data(), stream.size());
    if (compressed == 0) return {};
    filed = {};

    static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<std::uint8_t> out(kSignature, kSignature + 8);
    out.reserve(compressed + 1024);
    std::vector<std::uint8_t> header;
    appendBigEndian(header, static_cast<std::uint32_t>(width));
    appendBigEndian(header, static_cast<std::uint32_t>(height));
    // 8 bits a sample, colour and alpha (6), deflate, adaptive filtering, not interlaced.
    header.insert(header.end(), {8, 6, 0, 0, 0});
    appendChunk(out, "IHDR", header.data(), header.size());
    for (const auto& [keyword, value] : text) {
        std::vector<std::uint8_t> body(keyword.begin(), keyword.end());
        body.push_back(0);
        body.insert(body.end(), value.begin(), value.end());
        appendChunk(out, "tEXt", body.data(), body.size());
    }
    for (std::size_t at = 0; at < compressed; at += kLongestChunk) {
        appendChunk(out, "IDAT", stream.data() + at, std::min(kLongestChunk, compressed - at));
    }
    appendChunk(out, "IEND", nullptr, 0);
    return out;
}

// Empty when there is no memory for the buffers, as stb's encoder fails.
std::vector<std::uint8_t> encodeUnfiltered(int width, int height, const std::uint8_t* rgba, RowOrder order,
                                           const PngText& text) {
    try {
        return encodeUnfilteredOrThrow(width, height, rgba, order, text);
    } catch (const std::bad_alloc&) {
        return {};
    }
}

}  // namespace

void checkPngText(const PngText& text) {
    constexpr std::size_t kLongestKeyword = 79;
    const auto printable = [](char c) { return c >= 32 && c <= 126; };
    for (const auto& [keyword, value] : text) {
        bool ok = !keyword.empty() && keyword.size() <= kLongestKeyword && keyword.front() != ' ' &&
                  keyword.back() != ' ' && keyword.find("  ") == std::string::npos;
        for (const char c : keyword) ok = ok && printable(c);
        if (!ok) {
            throw std::invalid_argument(
                "a PNG text keyword is 1 to 79 printable ASCII characters with single "
                "spaces inside, not '" +
                keyword + "'");
        }
        for (const char c : value) {
            if (!printable(c) && c != '\n' && c != '\t') {
                throw std::invalid_argument(
                    "the PNG text under '" + keyword +
                    "' holds a character other than printable ASCII, tab or line feed");
            }
        }
    }
}

std::vector<std::uint8_t> encodePng(int width, int height, const std::uint8_t* rgba, RowOrder order,
                                    const PngText& text, PngEncoding encoding) {
    if (encoding == PngEncoding::Unfiltered) return encodeUnfiltered(width, height, rgba, order, text);
    int length = 0;
    const StbBytes png = encode(width, height, rgba, order, length);
    if (!png) return {};
    if (!text.empty()) return withText(png.get(), static_cast<std::size_t>(length), text);
    return std::vector<std::uint8_t>(png.get(), png.get() + length);
}

bool writePng(const std::string& path, int width, int height, const std::uint8_t* rgba, RowOrder order,
              const PngText& text, PngEncoding encoding) {
    // A path with a NUL in it would name a shorter path than the caller's.
    if (path.empty() || path.find('\0') != std::string::npos) {
        errno = path.empty() ? ENOENT : EINVAL;
        return false;
    }
    if (!replaceable(path)) return false;
    std::vector<std::uint8_t> annotated;
    StbBytes png;
    const unsigned char* bytes = nullptr;
    std::size_t length = 0;
    if (encoding == PngEncoding::Unfiltered) {
        annotated = encodeUnfiltered(width, height, rgba, order, text);
        bytes = annotated.data();
        length = annotated.size();
    } else {
        int stbLength = 0;
        png = encode(width, height, rgba, order, stbLength);
        bytes = png.get();
        length = static_cast<std::size_t>(stbLength);
        if (png && !text.empty()) {
            annotated = withText(png.get(), length, text);
            bytes = annotated.data();
            length = annotated.size();
        }
    }
    if (bytes == nullptr || length == 0) {
        errno = ENOMEM;
        return false;
    }

    std::string partial;
    const int fd = createTemporaryBeside(path, partial);
    if (fd < 0) return false;
    bool ok = writeAll(fd, bytes, length);
    int error = ok ? 0 : errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && std::rename(partial.c_str(), path.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        ::unlink(partial.c_str());
        errno = error;  // the reason, not what the clean-up left behind
    }
    return ok;
}

}  // namespace korvel
