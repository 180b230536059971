// stb_image_write exactly as it ships (its own deflate, five row filters tried on every row),
// for comparison with the viewer's writer. Compiled privately into the benchmark only.
#include "stb_defaults.h"

#include "image/stb_image_write_private.h"

std::vector<std::uint8_t> encodePngWithStbDefaults(int width, int height, const std::uint8_t* rgbaBottomUp) {
    stbi_flip_vertically_on_write(1);
    int length = 0;
    unsigned char* png = stbi_write_png_to_mem(rgbaBottomUp, width * 4, width, height, 4, &length);
    if (png == nullptr) return {};
    std::vector<std::uint8_t> bytes(png, png + length);
    STBIW_FREE(png);
    return bytes;
}
