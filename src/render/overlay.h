#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/pixel_region.h"
#include "gl/gl_object.h"
#include "gl/shader.h"

namespace korvel {

// An image drawn over every frame at a fixed place: the window's colour bar, its status line.
// Straight (not premultiplied) alpha, rows top first, as Pillow and NumPy hold them.
struct OverlayImage {
    std::vector<std::uint8_t> rgba;  // width * height * 4 bytes
    int width = 0;
    int height = 0;
    int left = 0;  // the frame's column of the image's left edge
    int top = 0;   // the frame's row of its top edge, counted from the frame's top
};

// The images over a frame, each in a numbered slot of its own, replaced alone. Each image goes
// to the GPU once, when set (a status line when its text changes, not with every frame); a
// frame then costs one small quad per image. Belongs to one context.
class Overlays {
public:
    explicit Overlays(std::shared_ptr<GlContext> context);

    // Puts `image` in `slot` (replacing what was there), or empties the slot for an image with
    // no pixels. std::invalid_argument, with nothing changed, when the bytes do not match the
    // size or the image is larger than the driver's textures.
    void set(std::size_t slot, const OverlayImage& image);
    // Moves the image in `slot`, if any, to another place.
    void move(std::size_t slot, int left, int top);
    bool empty() const;
    // The pixels the images cover within a frame of this size, from the bottom left.
    PixelRegion area(int frameWidth, int frameHeight) const;
    // Blends every image over the bound framebuffer, a frame of this size; what lies beyond
    // the frame is left out. The context must be current.
    void draw(int frameWidth, int frameHeight) const;

private:
    struct Slot {
        GlTexture texture;
        OverlayImage place;  // its size and place; the pixels live in the texture
    };
    std::shared_ptr<GlContext> m_context;
    std::vector<Slot> m_slots;
    std::unique_ptr<Shader> m_shader;
    GlVertexArray m_emptyArray;
};

}  // namespace korvel
