// The one translation unit that compiles stb_image_write. Its functions stay private to this
// file, and its compressor is zlib's deflate at level 1 with one fixed row filter: several
// times faster than stb's own encoder and its per-row filter trials, at no larger files.
#include "viewer/png_writer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include <unistd.h>
#include <zlib.h>

namespace {

// Below this, one thread compresses the whole image.
constexpr std::size_t kBytesWorthASecondThread = 256 * 1024;

unsigned char* compressWhole(const unsigned char* data, std::size_t length, int* outLength) {
    uLongf capacity = compressBound(static_cast<uLong>(length));
    auto* out = static_cast<unsigned char*>(std::malloc(capacity));
    if (out == nullptr) return nullptr;
    if (compress2(out, &capacity, data, static_cast<uLong>(length), 1) != Z_OK) {
        std::free(out);
        return nullptr;
    }
    *outLength = static_cast<int>(capacity);
    return out;
}

// A raw deflate stream of one piece. A piece that is not the last ends with a sync flush,
// which byte-aligns it, so that the next piece's stream can simply follow it.
bool deflatePiece(const unsigned char* data, std::size_t length, bool last, std::vector<unsigned char>& out) {
    z_stream stream{};
    if (deflateInit2(&stream, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    out.resize(deflateBound(&stream, static_cast<uLong>(length)) + 64);
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = static_cast<uInt>(length);
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, last ? Z_FINISH : Z_SYNC_FLUSH);
    const bool ok = stream.avail_in == 0 && (last ? result == Z_STREAM_END : result == Z_OK);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return ok;
}

// The image's zlib stream, its two halves deflated at the same time on two threads (as pigz
// does): a frame is written while the rest of the machine waits for it.
unsigned char* compressWithZlib(unsigned char* data, int length, int* outLength, int /*quality*/) {
    const auto size = static_cast<std::size_t>(length);
    if (size < kBytesWorthASecondThread) return compressWhole(data, size, outLength);
    const std::size_t half = size / 2;
    std::vector<unsigned char> first;
    std::vector<unsigned char> second;
    bool secondOk = false;
    std::thread helper;
    try {
        helper = std::thread([&] { secondOk = deflatePiece(data + half, size - half, true, second); });
    } catch (const std::system_error&) {
        return compressWhole(data, size, outLength);
    }
    bool firstOk = false;
    try {
        firstOk = deflatePiece(data, half, false, first);
    } catch (const std::bad_alloc&) {
    }
    helper.join();
    if (!firstOk || !secondOk) return compressWhole(data, size, outLength);

    const std::size_t total = 2 + first.size() + second.size() + 4;
    auto* out = static_cast<unsigned char*>(std::malloc(total));
    if (out == nullptr) return nullptr;
    out[0] = 0x78;  // deflate, 32 KiB window
    out[1] = 0x01;  // fastest; (0x78 * 256 + 0x01) is a multiple of 31, as the header check wants
    std::memcpy(out + 2, first.data(), first.size());
    std::memcpy(out + 2 + first.size(), second.data(), second.size());
    const uLong checksum = adler32(adler32(0L, Z_NULL, 0), data, static_cast<uInt>(size));
    unsigned char* tail = out + 2 + first.size() + second.size();
    tail[0] = static_cast<unsigned char>(checksum >> 24);
    tail[1] = static_cast<unsigned char>(checksum >> 16);
    tail[2] = static_cast<unsigned char>(checksum >> 8);
    tail[3] = static_cast<unsigned char>(checksum);
    *outLength = static_cast<int>(total);
    return out;
}

}  // namespace

#define STBIW_ZLIB_COMPRESS compressWithZlib
#include "viewer/stb_image_write_private.h"

namespace korvel {

namespace {

constexpr int kUpFilter = 2;

bool writeWhole(const std::string& path, const unsigned char* bytes, int length) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(bytes, 1, static_cast<std::size_t>(length), file) ==
                         static_cast<std::size_t>(length);
    const bool closed = std::fclose(file) == 0;
    return written && closed;
}

}  // namespace

std::vector<std::uint8_t> encodePng(int width, int height, const std::uint8_t* rgbaBottomUp) {
    stbi_flip_vertically_on_write(1);
    stbi_write_force_png_filter = kUpFilter;
    int length = 0;
    unsigned char* png = stbi_write_png_to_mem(rgbaBottomUp, width * 4, width, height, 4, &length);
    if (png == nullptr) return {};
    std::vector<std::uint8_t> bytes(png, png + length);
    STBIW_FREE(png);
    return bytes;
}

bool writePng(const std::string& path, int width, int height, const std::uint8_t* rgbaBottomUp) {
    const std::vector<std::uint8_t> png = encodePng(width, height, rgbaBottomUp);
    if (png.empty()) return false;

    const std::string partial = path + ".part";
    bool ok = writeWhole(partial, png.data(), static_cast<int>(png.size()));
    if (ok) ok = std::rename(partial.c_str(), path.c_str()) == 0;
    if (!ok) ::unlink(partial.c_str());
    return ok;
}

}  // namespace korvel
