// The one translation unit that compiles stb_image_write. Its functions stay private to this
// file, and its compressor is zlib's deflate at level 1 with one fixed row filter: several
// times faster than stb's own encoder and its per-row filter trials, at no larger files.
#include "viewer/png_writer.h"

#include <cstdio>
#include <cstdlib>

#include <unistd.h>
#include <zlib.h>

namespace {

unsigned char* compressWithZlib(unsigned char* data, int length, int* outLength, int /*quality*/) {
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

}  // namespace

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBIW_ZLIB_COMPRESS compressWithZlib
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif
#include <stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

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
