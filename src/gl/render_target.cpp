/*
 * Draws frames into offscreen renderbuffers and delivers them to a window or to memory. A frame
 * starts in beginFrame(), is drawn into drawFramebuffer(), and passes through resolve(), which
 * copies multisampled colour into a single-sample image; beginOverlay() can then add to that image
 * before present() or a pixel read takes it. The frame's region and the resolved image's dirty
 * rectangle carry over between calls, so clears and copies touch just the pixels concerned. Apart
 * from the constructor, the methods count on the caller having made the context current.
 */
#include "gl/render_target.h"

#include <algorithm>

namespace korvel {

namespace {

constexpr int kWantedSamples = 4;

// Binds before the early return because a generated name becomes a renderbuffer object only once
// bound, and attach() needs an object even when it has no storage. The buffer stays bound
// afterwards.
void allocateStorage(const GlRenderbuffer& buffer, int samples, GLenum format, int width, int height,
                     bool fits) {
    glBindRenderbuffer(GL_RENDERBUFFER, buffer.name());
    if (!fits) return;
    if (samples > 0) {
        glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, format, width, height);
    } else {
        glRenderbufferStorage(GL_RENDERBUFFER, format, width, height);
    }
}

// Bounding box of both rectangles, where an empty one adds nothing. For {10, 10, 20, 20} and {25,
// 5, 10, 10} the corner is (10, 5) and the far edges are 35 and 30, giving {10, 5, 25, 25}.
PixelRegion unite(const PixelRegion& a, const PixelRegion& b) {
    if (a.width <= 0 || a.height <= 0) return b;
    if (b.width <= 0 || b.height <= 0) return a;
    const int x = std::min(a.x, b.x);
    const int y = std::min(a.y, b.y);
    return {x, y, std::max(a.x + a.width, b.x + b.width) - x, std::max(a.y + a.height, b.y + b.height) - y};
}

// The rectangle limits the clear only while the scissor test is enabled; otherwise the whole
// framebuffer is cleared. An empty region must return early, since a negative size is a GL error.
// The scissor box stays changed.
void clearWithin(const PixelRegion& region, GLbitfield buffers) {
    if (region.width <= 0 || region.height <= 0) return;
    glScissor(region.x, region.y, region.width, region.height);
    glClear(buffers);
}

void attach(const GlFramebuffer& framebuffer, const GlRenderbuffer& color, const GlRenderbuffer& depth) {
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer.name());
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, color.name());
    if (depth.name() != 0)
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth.name());
}

}  // namespace

// The dirty rectangle starts as the whole image because new storage has undefined contents, so the
// first frame clears it completely.
RenderTarget::RenderTarget(std::shared_ptr<GlContext> context, int width, int height)
    : m_context(context), m_width(width), m_height(height), m_resolvedDirty{0, 0, width, height} {
    const CurrentContext current(*context);
    GLint maxSamples = 0;
    glGetIntegerv(GL_MAX_SAMPLES, &maxSamples);
    // A driver limit of 8 gives 4 samples, a limit of 2 gives 2, and 0 selects drawing straight
    // into the resolved image.
    m_samples = std::min(kWantedSamples, static_cast<int>(maxSamples));
    // Storage the driver cannot hold is never asked for (asking is a GL error): the buffers stay
    // empty, and complete() says the frames cannot be drawn.
    GLint largest = 0;
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &largest);
    const bool fits = width <= largest && height <= largest;

    // The resolved image has a depth buffer only when the driver offers no multisampling and
    // the frames are drawn into it directly: a software driver fills every buffer it is given.
    m_resolvedColor = GlRenderbuffer(context);
    m_resolvedFramebuffer = GlFramebuffer(context);
    allocateStorage(m_resolvedColor, 0, GL_RGBA8, width, height, fits);
    if (m_samples == 0) {
        m_resolvedDepth = GlRenderbuffer(context);
        allocateStorage(m_resolvedDepth, 0, GL_DEPTH_COMPONENT24, width, height, fits);
    }
    attach(m_resolvedFramebuffer, m_resolvedColor, m_resolvedDepth);

    if (m_samples > 0) {
        m_sampledColor = GlRenderbuffer(context);
        m_sampledDepth = GlRenderbuffer(context);
        m_sampledFramebuffer = GlFramebuffer(context);
        allocateStorage(m_sampledColor, m_samples, GL_RGBA8, width, height, fits);
        allocateStorage(m_sampledDepth, m_samples, GL_DEPTH_COMPONENT24, width, height, fits);
        attach(m_sampledFramebuffer, m_sampledColor, m_sampledDepth);
    }
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Buffers left without storage make their framebuffer incomplete, which is how an oversized target
// is reported. The sampled framebuffer is checked only when there are samples: otherwise its name
// is 0, and the check would examine the window's own framebuffer.
bool RenderTarget::complete() const {
    const auto isComplete = [](const GlFramebuffer& framebuffer) {
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer.name());
        return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    };
    const bool ok = isComplete(m_resolvedFramebuffer) && (m_samples == 0 || isComplete(m_sampledFramebuffer));
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return ok;
}

// Keeps the background and region for resolve() and readDepth(), which run after the drawing.
void RenderTarget::beginFrame(const PixelRegion& region, const float background[4]) {
    std::copy(background, background + 4, m_background);
    m_region = region;
    glClearColor(background[0], background[1], background[2], background[3]);
    // A scissored clear is a drawn quad; the whole frame has a cheaper clear of its own.
    const bool wholeFrame =
        region.x == 0 && region.y == 0 && region.width == m_width && region.height == m_height;
    if (!wholeFrame) glEnable(GL_SCISSOR_TEST);
    if (m_samples > 0) {
        glBindFramebuffer(GL_FRAMEBUFFER, m_sampledFramebuffer.name());
        // Samples outside the region are never resolved, whatever they hold.
        clearWithin(region, GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    } else {
        glBindFramebuffer(GL_FRAMEBUFFER, m_resolvedFramebuffer.name());
        // Here the last frame's pixels are still in the image being drawn into, so its dirty area
        // is cleared along with the new region. Clearing the region alone would leave old drawing
        // around it.
        clearWithin(unite(region, m_resolvedDirty), GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        m_resolvedDirty = region;
    }
    glViewport(0, 0, m_width, m_height);
    // clearWithin() may have left a larger box, or none of its own when the region is empty, so
    // the box is set again for the drawing. Negative sizes become 0, which GL accepts.
    glScissor(region.x, region.y, std::max(region.width, 0), std::max(region.height, 0));
}

void RenderTarget::resolve() {
    if (m_samples > 0) {
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_resolvedFramebuffer.name());
        glClearColor(m_background[0], m_background[1], m_background[2], m_background[3]);
        // Wipes what the previous frame and its overlay left. If they covered {0, 0, 100, 100} and
        // the new region is {50, 50, 100, 100}, the blit alone would leave the old lower-left part
        // visible.
        clearWithin(m_resolvedDirty, GL_COLOR_BUFFER_BIT);
        // Blits obey the scissor test, and the box now holds the old dirty area, which would cut
        // off the new region.
        glDisable(GL_SCISSOR_TEST);
        const PixelRegion& r = m_region;
        if (r.width > 0 && r.height > 0) {
            glBindFramebuffer(GL_READ_FRAMEBUFFER, m_sampledFramebuffer.name());
            glBlitFramebuffer(r.x, r.y, r.x + r.width, r.y + r.height, r.x, r.y, r.x + r.width,
                              r.y + r.height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        }
        m_resolvedDirty = r;
    }
    glDisable(GL_SCISSOR_TEST);
}

// Call after resolve(), which would otherwise clear or overwrite the overlay and replace the dirty
// rectangle. The scissor test is off, so `area` does not confine the drawing: it must cover
// whatever the overlay touches, or the next frame will not erase it.
void RenderTarget::beginOverlay(const PixelRegion& area) {
    glBindFramebuffer(GL_FRAMEBUFFER, m_resolvedFramebuffer.name());
    glViewport(0, 0, m_width, m_height);
    glDisable(GL_SCISSOR_TEST);
    m_resolvedDirty = unite(m_resolvedDirty, area);
}

// Scales the image when the window's framebuffer differs in size. The scissor test must be off, as
// resolve() leaves it, or the blit would be clipped.
void RenderTarget::present(int framebufferWidth, int framebufferHeight) const {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, m_resolvedFramebuffer.name());
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    const bool sameSize = framebufferWidth == m_width && framebufferHeight == m_height;
    glBlitFramebuffer(0, 0, m_width, m_height, 0, 0, framebufferWidth, framebufferHeight, GL_COLOR_BUFFER_BIT,
                      sameSize ? GL_NEAREST : GL_LINEAR);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// `rgba` must hold width * height * 4 bytes; rows arrive bottom first. No pixel pack buffer may be
// bound, or GL would take the pointer as an offset into it.
void RenderTarget::readPixels(std::uint8_t* rgba) const {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, m_resolvedFramebuffer.name());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, m_width, m_height, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
}

// The returned pointer is valid until unmapPixels() is called for the slot, which must happen
// before the slot is read into again. Returns null when the read or the mapping fails.
const std::uint8_t* RenderTarget::readPixelsMapped(int slot) {
    GlBuffer& buffer = m_pixelBuffers[slot];
    // Widening before multiplying matters on 64-bit platforms: 30000 x 30000 x 4 is 3,600,000,000,
    // more than a 32-bit int holds.
    const auto bytes = static_cast<GLsizeiptr>(m_width) * m_height * 4;
    // Discards earlier errors so that the check below reflects just the calls made here.
    while (glGetError() != GL_NO_ERROR) {
    }
    if (buffer.name() == 0) {
        buffer = GlBuffer(m_context);
        glBindBuffer(GL_PIXEL_PACK_BUFFER, buffer.name());
        glBufferData(GL_PIXEL_PACK_BUFFER, bytes, nullptr, GL_STREAM_READ);
    } else {
        glBindBuffer(GL_PIXEL_PACK_BUFFER, buffer.name());
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, m_resolvedFramebuffer.name());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // With a pack buffer bound, the null pointer means offset 0 in that buffer.
    glReadPixels(0, 0, m_width, m_height, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    void* const mapped = glGetError() == GL_NO_ERROR
                             ? glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, bytes, GL_MAP_READ_BIT)
                             : nullptr;
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    if (mapped == nullptr) {
        // Most likely no memory for the buffer: a later call tries afresh.
        buffer = GlBuffer();
        return nullptr;
    }
    m_mapped[slot] = true;
    return static_cast<const std::uint8_t*>(mapped);
}

GLuint RenderTarget::drawFramebuffer() const {
    return m_samples > 0 ? m_sampledFramebuffer.name() : m_resolvedFramebuffer.name();
}

// resolve() copies colour alone, so a frame's depth stays in the buffer it was drawn with.
GLuint RenderTarget::depthBuffer() const {
    return m_samples > 0 ? m_sampledDepth.name() : m_resolvedDepth.name();
}

// Depth goes through a single-sample copy because glReadPixels cannot read a multisampled
// framebuffer. The copy is created on first use and kept; its depth format matches the source, as
// a depth blit requires. `depth` must hold width * height floats.
void RenderTarget::readDepth(float* depth) {
    if (m_depthCopyFramebuffer.name() == 0) {
        m_depthCopy = GlRenderbuffer(m_context);
        m_depthCopyColor = GlRenderbuffer(m_context);
        m_depthCopyFramebuffer = GlFramebuffer(m_context);
        allocateStorage(m_depthCopy, 0, GL_DEPTH_COMPONENT24, m_width, m_height, true);
        allocateStorage(m_depthCopyColor, 0, GL_R8, m_width, m_height, true);
        attach(m_depthCopyFramebuffer, m_depthCopyColor, m_depthCopy);
        glBindRenderbuffer(GL_RENDERBUFFER, 0);
    }
    // Outside the frame's region the frame holds the background alone: depth 1 there, whatever
    // the buffers drawn into kept from earlier frames.
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_depthCopyFramebuffer.name());
    glDisable(GL_SCISSOR_TEST);
    // glClear skips depth while depth writes are masked off, so drawing code that disabled them
    // would otherwise leave stale values in the copy.
    glDepthMask(GL_TRUE);
    glClearDepth(1.0);
    glClear(GL_DEPTH_BUFFER_BIT);
    const PixelRegion& r = m_region;
    if (r.width > 0 && r.height > 0) {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, drawFramebuffer());
        glBlitFramebuffer(r.x, r.y, r.x + r.width, r.y + r.height, r.x, r.y, r.x + r.width, r.y + r.height,
                          GL_DEPTH_BUFFER_BIT, GL_NEAREST);
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, m_depthCopyFramebuffer.name());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, m_width, m_height, GL_DEPTH_COMPONENT, GL_FLOAT, depth);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void RenderTarget::unmapPixels(int slot) {
    // Makes the call harmless for a slot whose mapping failed or was already released.
    if (!m_mapped[slot]) return;
    glBindBuffer(GL_PIXEL_PACK_BUFFER, m_pixelBuffers[slot].name());
    glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    m_mapped[slot] = false;
}

}  // namespace korvel
