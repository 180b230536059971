// stb_image_write exactly as it ships (its own deflate, five row filters tried on every row),
// for comparison with the viewer's writer. Compiled privately into the benchmark only.
#include "stb_defaults.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif
#include <stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

std::vector<std::uint8_t> encodePngWithStbDefaults(int width, int height, const std::uint8_t* rgbaBottomUp) {
    stbi_flip_vertically_on_write(1);
    int length = 0;
    unsigned char* png = stbi_write_png_to_mem(rgbaBottomUp, width * 4, width, height, 4, &length);
    if (png == nullptr) return {};
    std::vector<std::uint8_t> bytes(png, png + length);
    STBIW_FREE(png);
    return bytes;
}
