// The one translation unit that compiles stb_image_write. Its functions stay private to this
// file. stb files the rows under the "up" filter, which leaves the background and the flat
// faces as runs of zeros, and libdeflate compresses them at a middle level: a frame is
// encoded on a worker while the next one is drawn, so it can afford a stronger level than the
// fastest, and libdeflate reaches it in about the time zlib takes for its fastest.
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
#include <libdeflate.h>
#include <unistd.h>

namespace {

// libdeflate's levels run from 0 to 12; 10 and up search exhaustively, several times slower.
constexpr int kCompressionLevel = 6;

struct FreeCompressor {
    void operator()(libdeflate_compressor* compressor) const { libdeflate_free_compressor(compressor); }
};

// One compressor per thread, kept: setting one up costs more than a small frame's compression.
libdeflate_compressor* threadCompressor() {
    thread_local std::unique_ptr<libdeflate_compressor, FreeCompressor> compressor(
        libdeflate_alloc_compressor(kCompressionLevel));
    return compressor.get();
}

// stb's hook for its zlib stream; the result is released with STBIW_FREE (free).
unsigned char* compressWithLibdeflate(unsigned char* data, int length, int* outLength, int /*quality*/) {
    libdeflate_compressor* const compressor = threadCompressor();
    if (compressor == nullptr) return nullptr;
    const std::size_t room = libdeflate_zlib_compress_bound(compressor, static_cast<std::size_t>(length));
    auto* out = static_cast<unsigned char*>(std::malloc(room));
    if (out == nullptr) return nullptr;
    const std::size_t written = libdeflate_zlib_compress(compressor, data, static_cast<std::size_t>(length), out, room);
    if (written == 0) {
        std::free(out);
        return nullptr;
    }
    *outLength = static_cast<int>(written);
    return out;
}

}  // namespace

#define STBIW_ZLIB_COMPRESS compressWithLibdeflate
#include "viewer/stb_image_write_private.h"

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
    const StbBytes png = encode(width, height, rgbaBottomUp, RowOrder::BottomUp, length);
    if (!png) return {};
    return std::vector<std::uint8_t>(png.get(), png.get() + length);
}

bool writePng(const std::string& path, int width, int height, const std::uint8_t* rgba, RowOrder order) {
    int length = 0;
    const StbBytes png = encode(width, height, rgba, order, length);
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
