#pragma once

namespace korvel {

// A rectangle of pixels, from the bottom left as OpenGL counts them.
struct PixelRegion {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

}  // namespace korvel
