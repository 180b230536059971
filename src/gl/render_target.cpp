#include "gl/render_target.h"

#include <algorithm>

namespace korvel {

namespace {

constexpr int kWantedSamples = 4;

void allocateStorage(const GlRenderbuffer& buffer, int samples, GLenum format, int width, int height) {
    glBindRenderbuffer(GL_RENDERBUFFER, buffer.name());
    if (samples > 0) {
        glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, format, width, height);
    } else {
        glRenderbufferStorage(GL_RENDERBUFFER, format, width, height);
    }
}

void attach(const GlFramebuffer& framebuffer, const GlRenderbuffer& color, const GlRenderbuffer& depth) {
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer.name());
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, color.name());
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth.name());
}

}  // namespace

RenderTarget::RenderTarget(std::shared_ptr<GlContext> context, int width, int height)
    : m_width(width), m_height(height) {
    const CurrentContext current(*context);
    GLint maxSamples = 0;
    glGetIntegerv(GL_MAX_SAMPLES, &maxSamples);
    m_samples = std::min(kWantedSamples, static_cast<int>(maxSamples));

    // The resolved image has a depth buffer too, so that it can be drawn into directly when
    // the driver offers no multisampling.
    m_resolvedColor = GlRenderbuffer(context);
    m_resolvedDepth = GlRenderbuffer(context);
    m_resolvedFramebuffer = GlFramebuffer(context);
    allocateStorage(m_resolvedColor, 0, GL_RGBA8, width, height);
    allocateStorage(m_resolvedDepth, 0, GL_DEPTH_COMPONENT24, width, height);
    attach(m_resolvedFramebuffer, m_resolvedColor, m_resolvedDepth);

    if (m_samples > 0) {
        m_sampledColor = GlRenderbuffer(context);
        m_sampledDepth = GlRenderbuffer(context);
        m_sampledFramebuffer = GlFramebuffer(context);
        allocateStorage(m_sampledColor, m_samples, GL_RGBA8, width, height);
        allocateStorage(m_sampledDepth, m_samples, GL_DEPTH_COMPONENT24, width, height);
        attach(m_sampledFramebuffer, m_sampledColor, m_sampledDepth);
    }
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

bool RenderTarget::complete() const {
    const auto isComplete = [](const GlFramebuffer& framebuffer) {
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer.name());
        return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    };
    const bool ok = isComplete(m_resolvedFramebuffer) && (m_samples == 0 || isComplete(m_sampledFramebuffer));
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return ok;
}

void RenderTarget::bindForDrawing() const {
    const GLuint target = m_samples > 0 ? m_sampledFramebuffer.name() : m_resolvedFramebuffer.name();
    glBindFramebuffer(GL_FRAMEBUFFER, target);
    glViewport(0, 0, m_width, m_height);
}

void RenderTarget::resolve() const {
    if (m_samples == 0) return;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, m_sampledFramebuffer.name());
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_resolvedFramebuffer.name());
    glBlitFramebuffer(0, 0, m_width, m_height, 0, 0, m_width, m_height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
}

void RenderTarget::present(int framebufferWidth, int framebufferHeight) const {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, m_resolvedFramebuffer.name());
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    const bool sameSize = framebufferWidth == m_width && framebufferHeight == m_height;
    glBlitFramebuffer(0, 0, m_width, m_height, 0, 0, framebufferWidth, framebufferHeight,
                      GL_COLOR_BUFFER_BIT, sameSize ? GL_NEAREST : GL_LINEAR);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void RenderTarget::readPixels(std::uint8_t* rgba) const {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, m_resolvedFramebuffer.name());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, m_width, m_height, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
}

}  // namespace korvel
