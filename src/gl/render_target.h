#pragma once

#include <cstdint>
#include <memory>

#include "gl/gl_object.h"

namespace korvel {

// Where every frame is drawn: an offscreen framebuffer of the window's construction size,
// multisampled, resolved into a single-sample image after drawing. The window shows the
// resolved image and captures read it back. Reading the window's own front buffer is not
// reliable: Mesa under Xvfb returns zeros there, and a hidden window may own no pixels.
class RenderTarget {
public:
    RenderTarget(std::shared_ptr<GlContext> context, int width, int height);

    // False when the driver could not provide framebuffers of this size.
    bool complete() const;

    // The calls below act on the current context, which must be this target's.

    // Binds the framebuffer that the scene is drawn into and sets the viewport to its size.
    void bindForDrawing() const;
    // Resolves the multisampled drawing into the single-sample image.
    void resolve() const;
    // Copies the resolved image onto the window's framebuffer, stretched to its current size.
    void present(int framebufferWidth, int framebufferHeight) const;
    // RGBA bytes of the resolved image, bottom row first, width * height * 4 bytes.
    void readPixels(std::uint8_t* rgba) const;

private:
    int m_width;
    int m_height;
    int m_samples = 0;
    GlRenderbuffer m_sampledColor;
    GlRenderbuffer m_sampledDepth;
    GlFramebuffer m_sampledFramebuffer;
    GlRenderbuffer m_resolvedColor;
    GlRenderbuffer m_resolvedDepth;
    GlFramebuffer m_resolvedFramebuffer;
};

}  // namespace korvel
