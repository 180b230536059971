/*
 * Keeps images as GPU textures in numbered slots and blends them over a finished frame. set()
 * checks an image, uploads its pixels and remembers its place; move() changes the place without
 * touching the texture; area() and draw() then work from the same slots. A slot whose texture has
 * the name 0 is empty, and empty(), area() and draw() pass over it.
 */
#include "render/overlay.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

#include "render/scene_shaders.h"

namespace korvel {

Overlays::Overlays(std::shared_ptr<GlContext> context)
    : m_context(std::move(context)), m_emptyArray(m_context) {
    const CurrentContext current(*m_context);
    m_shader = std::make_unique<Shader>(overlayVertexShaderSource, overlayFragmentShaderSource);
}

void Overlays::set(std::size_t slot, const OverlayImage& image) {
    // Negative sizes are refused first, since the casts would turn them into huge numbers. A 2 by
    // 3 image needs 24 bytes.
    if (image.width < 0 || image.height < 0 ||
        image.rgba.size() !=
            static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4) {
        throw std::invalid_argument("an overlay image holds width * height * 4 bytes of RGBA");
    }
    const CurrentContext current(*m_context);
    if (image.width > 0 && image.height > 0) {
        GLint largest = 0;
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
        if (image.width > largest || image.height > largest) {
            const std::string size = std::to_string(image.width) + " by " + std::to_string(image.height);
            throw std::invalid_argument("an overlay image of " + size +
                                        " pixels is larger than this driver's " + std::to_string(largest) +
                                        "-pixel textures");
        }
    }
    // Comes after the checks, so a refused image changes nothing. Setting slot 3 first leaves
    // slots 0 to 2 empty.
    if (slot >= m_slots.size()) m_slots.resize(slot + 1);
    Slot& target = m_slots[slot];
    target.place = OverlayImage{{}, image.width, image.height, image.left, image.top};
    if (image.width == 0 || image.height == 0) {
        target.texture = GlTexture();
        return;
    }
    // A slot that is set again reuses its texture; glTexImage2D gives it storage of the new size.
    if (target.texture.name() == 0) target.texture = GlTexture(m_context);
    glBindTexture(GL_TEXTURE_2D, target.texture.name());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, image.width, image.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 image.rgba.data());
    // The default filter expects mipmaps, which this texture does not have, so without this line
    // it would be incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, 0);
}

void Overlays::move(std::size_t slot, int left, int top) {
    if (slot >= m_slots.size()) return;
    m_slots[slot].place.left = left;
    m_slots[slot].place.top = top;
}

bool Overlays::empty() const {
    return std::none_of(m_slots.begin(), m_slots.end(), [](const Slot& s) { return s.texture.name() != 0; });
}

PixelRegion Overlays::area(int frameWidth, int frameHeight) const {
    // The bounds start inside out, so the first image sets all four. In a frame of 800 by 600, a
    // 100 by 20 image at left 10, top 570 spans rows 10 to 30 from the bottom and gives {10, 10,
    // 100, 20}.
    int x0 = frameWidth;
    int y0 = frameHeight;
    int x1 = 0;
    int y1 = 0;
    for (const Slot& slot : m_slots) {
        if (slot.texture.name() == 0) continue;
        const OverlayImage& p = slot.place;
        // From the bottom left, clipped to the frame.
        const int left = std::max(p.left, 0);
        const int right = std::min(p.left + p.width, frameWidth);
        const int bottom = std::max(frameHeight - p.top - p.height, 0);
        const int top = std::min(frameHeight - p.top, frameHeight);
        if (right <= left || top <= bottom) continue;
        x0 = std::min(x0, left);
        y0 = std::min(y0, bottom);
        x1 = std::max(x1, right);
        y1 = std::max(y1, top);
    }
    if (x1 <= x0 || y1 <= y0) return {};
    return {x0, y0, x1 - x0, y1 - y0};
}

void Overlays::draw(int frameWidth, int frameHeight) const {
    if (empty()) return;
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_BLEND);
    // Alpha has factors of its own so that an opaque frame stays opaque: 0.5 over 1 gives 0.5 + 1
    // * 0.5 = 1.
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    m_shader->use();
    const GLuint program = m_shader->programId();
    glUniform1i(glGetUniformLocation(program, "image"), 0);
    glUniform2i(glGetUniformLocation(program, "frame"), frameWidth, frameHeight);
    const GLint rect = glGetUniformLocation(program, "rect");
    glActiveTexture(GL_TEXTURE0);
    glBindVertexArray(m_emptyArray.name());
    // Where images overlap, the higher slot ends up on top.
    for (const Slot& slot : m_slots) {
        if (slot.texture.name() == 0) continue;
        const OverlayImage& p = slot.place;
        glUniform4i(rect, p.left, p.top, p.width, p.height);
        glBindTexture(GL_TEXTURE_2D, slot.texture.name());
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    }
    glBindVertexArray(0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_BLEND);
    glEnable(GL_DEPTH_TEST);
}

}  // namespace korvel
