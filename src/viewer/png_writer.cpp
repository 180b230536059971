// The one translation unit that compiles stb_image_write. Its functions stay private to this
// file, and its compressor is zlib's deflate at level 1 with one fixed row filter: several
// times faster than stb's own encoder and its per-row filter trials, at no larger files.
#include "viewer/png_writer.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include "base/concurrency.h"

namespace {

// The zlib header of a stream that deflates with a 32 KiB window at the fastest level.
// (0x78 * 256 + 0x01) is a multiple of 31, as the header's check wants.
constexpr unsigned char kZlibHeader[2] = {0x78, 0x01};
constexpr int kFastestLevel = 1;
constexpr int kRawDeflateWindowBits = -15;  // negative: no zlib header or checksum of its own
constexpr int kDefaultMemLevel = 8;
// What a sync flush's empty stored block may add to a piece.
constexpr std::size_t kSyncFlushRoom = 64;

// Below this, one thread compresses the whole image.
constexpr std::size_t kBytesWorthASecondThread = 256 * 1024;

unsigned char* compressWhole(const unsigned char* data, std::size_t length, int* outLength) {
    uLongf capacity = compressBound(static_cast<uLong>(length));
    auto* out = static_cast<unsigned char*>(std::malloc(capacity));
    if (out == nullptr) return nullptr;
    if (compress2(out, &capacity, data, static_cast<uLong>(length), kFastestLevel) != Z_OK) {
        std::free(out);
        return nullptr;
    }
    *outLength = static_cast<int>(capacity);
    return out;
}

// Deflates one piece as a raw stream into out (room for deflateBound bytes), returning its
// length, or 0 on failure. A piece that is not the last ends with a sync flush, which
// byte-aligns it, so that the next piece's stream can simply follow it.
std::size_t deflatePiece(const unsigned char* data, std::size_t length, bool last, unsigned char* out,
                         std::size_t room) {
    z_stream stream{};
    if (deflateInit2(&stream, kFastestLevel, Z_DEFLATED, kRawDeflateWindowBits, kDefaultMemLevel, Z_DEFAULT_STRATEGY) != Z_OK) return 0;
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = static_cast<uInt>(length);
    stream.next_out = out;
    stream.avail_out = static_cast<uInt>(room);
    const int result = deflate(&stream, last ? Z_FINISH : Z_SYNC_FLUSH);
    const bool ok = stream.avail_in == 0 && (last ? result == Z_STREAM_END : result == Z_OK);
    const std::size_t written = stream.total_out;
    deflateEnd(&stream);
    return ok ? written : 0;
}

// Room for one piece's raw stream, with some for the sync flush's empty block.
std::size_t pieceRoom(std::size_t length) { return compressBound(static_cast<uLong>(length)) + kSyncFlushRoom; }

// The image's zlib stream, its two halves deflated at the same time on two threads (as pigz
// does): a frame is written while the rest of the machine waits for it. The first half goes
// straight into the result, the second into a scratch buffer copied after it.
unsigned char* compressWithZlib(unsigned char* data, int length, int* outLength, int /*quality*/) {
    const auto size = static_cast<std::size_t>(length);
    if (size < kBytesWorthASecondThread) return compressWhole(data, size, outLength);
    const std::size_t half = size / 2;
    const std::size_t firstRoom = pieceRoom(half);
    const std::size_t secondRoom = pieceRoom(size - half);
    auto* out = static_cast<unsigned char*>(std::malloc(2 + firstRoom + secondRoom + 4));
    std::unique_ptr<unsigned char[]> second(new (std::nothrow) unsigned char[secondRoom]);
    if (out == nullptr || !second) {
        std::free(out);
        return compressWhole(data, size, outLength);
    }
    std::size_t firstLength = 0;
    std::size_t secondLength = 0;
    korvel::runBoth([&] { firstLength = deflatePiece(data, half, false, out + 2, firstRoom); },
            [&] { secondLength = deflatePiece(data + half, size - half, true, second.get(), secondRoom); });
    if (firstLength == 0 || secondLength == 0) {
        std::free(out);
        return compressWhole(data, size, outLength);
    }

    out[0] = kZlibHeader[0];
    out[1] = kZlibHeader[1];
    std::memcpy(out + 2 + firstLength, second.get(), secondLength);
    const uLong checksum = adler32(adler32(0L, Z_NULL, 0), data, static_cast<uInt>(size));
    unsigned char* tail = out + 2 + firstLength + secondLength;
    tail[0] = static_cast<unsigned char>(checksum >> 24);
    tail[1] = static_cast<unsigned char>(checksum >> 16);
    tail[2] = static_cast<unsigned char>(checksum >> 8);
    tail[3] = static_cast<unsigned char>(checksum);
    *outLength = static_cast<int>(2 + firstLength + secondLength + 4);
    return out;
}

}  // namespace

#define STBIW_ZLIB_COMPRESS compressWithZlib
#include "viewer/stb_image_write_private.h"

namespace korvel {

namespace {

constexpr int kUpFilter = 2;

struct FreeWithStb {
    void operator()(unsigned char* bytes) const { STBIW_FREE(bytes); }
};
using StbBytes = std::unique_ptr<unsigned char, FreeWithStb>;

StbBytes encode(int width, int height, const std::uint8_t* rgbaBottomUp, int& length) {
    stbi_flip_vertically_on_write(1);
    stbi_write_force_png_filter = kUpFilter;
    return StbBytes(stbi_write_png_to_mem(rgbaBottomUp, width * 4, width, height, 4, &length));
}

// Creates a file of a name nobody else uses, next to `path`, for writing only: never
// following a link planted under that name, never opening a file that exists, so that
// neither a link nor a second recording into the same directory can redirect the bytes.
int createTemporaryBeside(const std::string& path, std::string& name) {
    static std::atomic<unsigned> counter{0};
    for (;;) {
        name = path + ".part-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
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

}  // namespace

std::vector<std::uint8_t> encodePng(int width, int height, const std::uint8_t* rgbaBottomUp) {
    int length = 0;
    const StbBytes png = encode(width, height, rgbaBottomUp, length);
    if (!png) return {};
    return std::vector<std::uint8_t>(png.get(), png.get() + length);
}

bool writePng(const std::string& path, int width, int height, const std::uint8_t* rgbaBottomUp) {
    int length = 0;
    const StbBytes png = encode(width, height, rgbaBottomUp, length);
    if (!png) return false;

    std::string partial;
    const int fd = createTemporaryBeside(path, partial);
    if (fd < 0) return false;
    bool ok = writeAll(fd, png.get(), static_cast<std::size_t>(length));
    ok = (::close(fd) == 0) && ok;
    if (ok) ok = std::rename(partial.c_str(), path.c_str()) == 0;
    if (!ok) ::unlink(partial.c_str());
    return ok;
}

}  // namespace korvel
