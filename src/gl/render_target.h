#pragma once

#include <cstdint>
#include <memory>

#include "base/pixel_region.h"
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

    // Binds the framebuffer that the scene is drawn into, sets the viewport to its size, and
    // starts a frame that draws within `region` only: there it is cleared to `background`
    // (RGBA), outside it the frame is the background. Drawing stays limited to the region
    // (the scissor test) until resolve().
    void beginFrame(const PixelRegion& region, const float background[4]);
    // Resolves the multisampled drawing into the single-sample image. A software rasterizer
    // pays for every sample cleared and resolved, so both cover the frame's region alone, and
    // the image is wiped only where the last frame's region left pixels behind.
    void resolve();
    // Binds the resolved image, after resolve(), for drawing over it (the viewport its size, no
    // scissor), and counts `area` as drawn on, so that the next frame wipes it.
    void beginOverlay(const PixelRegion& area);
    // Copies the resolved image onto the window's framebuffer, stretched to its current size.
    void present(int framebufferWidth, int framebufferHeight) const;
    // RGBA bytes of the resolved image, bottom row first, width * height * 4 bytes.
    void readPixels(std::uint8_t* rgba) const;
    // The same bytes read into pixel buffer `slot` (0 or 1) and mapped, readable from any
    // thread until unmapPixels(slot): the driver copies the image out in its own time, and
    // nothing copies it again. Null, with nothing mapped, when the driver cannot.
    const std::uint8_t* readPixelsMapped(int slot);
    void unmapPixels(int slot);
    // The depth of the last frame drawn, in [0, 1] (1: nothing drawn there), bottom row first,
    // width * height floats. Where the frame is multisampled, each pixel's depth is one of its
    // samples' (the driver's choice), as a depth buffer is copied into a single-sample one.
    void readDepth(float* depth);

    // What further passes of a frame draw against: the framebuffer the scene is drawn into,
    // its depth buffer, and its samples per pixel (0: not multisampled).
    GLuint drawFramebuffer() const;
    GLuint depthBuffer() const;
    int samples() const { return m_samples; }
    const PixelRegion& region() const { return m_region; }
    int width() const { return m_width; }
    int height() const { return m_height; }

private:
    std::shared_ptr<GlContext> m_context;
    int m_width;
    int m_height;
    int m_samples = 0;
    float m_background[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    PixelRegion m_region;
    // Where the resolved image may hold something other than the background.
    PixelRegion m_resolvedDirty;
    GlRenderbuffer m_sampledColor;
    GlRenderbuffer m_sampledDepth;
    GlFramebuffer m_sampledFramebuffer;
    GlRenderbuffer m_resolvedColor;
    GlRenderbuffer m_resolvedDepth;
    GlFramebuffer m_resolvedFramebuffer;
    GlBuffer m_pixelBuffers[2];
    // Single-sample depth the frame's depth is copied into to be read, made when first needed.
    GlRenderbuffer m_depthCopy;
    GlRenderbuffer m_depthCopyColor;
    GlFramebuffer m_depthCopyFramebuffer;
    bool m_mapped[2] = {false, false};
};

}  // namespace korvel
