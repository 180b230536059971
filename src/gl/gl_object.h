#pragma once

#include <memory>
#include <stdexcept>
#include <utility>

#include "platform/gl.h"
#include "platform/gl_context.h"

namespace korvel {

// Owns one GL object name: created in the constructor, deleted in the destructor, and only
// while the context it belongs to is alive. Move-only; a moved-from or empty object holds
// no name and is safe without any context.
template <class Kind>
class GlObject {
public:
    GlObject() = default;
    explicit GlObject(std::shared_ptr<GlContext> context) : m_context(std::move(context)) {
        const CurrentContext current(*m_context);
        Kind::create(1, &m_name);
    }
    ~GlObject() { reset(); }
    GlObject(const GlObject&) = delete;
    GlObject& operator=(const GlObject&) = delete;
    GlObject(GlObject&& other) noexcept
        : m_context(std::move(other.m_context)), m_name(std::exchange(other.m_name, 0)) {}
    GlObject& operator=(GlObject&& other) noexcept {
        if (this != &other) {
            reset();
            m_context = std::move(other.m_context);
            m_name = std::exchange(other.m_name, 0);
        }
        return *this;
    }

    GLuint name() const { return m_name; }

    void reset() {
        // From another thread the name cannot be deleted; it goes with its context instead.
        if (m_name != 0 && m_context && CurrentContext::usable(*m_context)) {
            try {
                const CurrentContext current(*m_context);
                Kind::destroy(1, &m_name);
            } catch (const std::runtime_error&) {
                // The driver would not make the context current: the name goes with it.
            }
        }
        m_name = 0;
        m_context.reset();
    }

private:
    std::shared_ptr<GlContext> m_context;
    GLuint m_name = 0;
};

struct GlBufferKind {
    static void create(GLsizei n, GLuint* names) { glGenBuffers(n, names); }
    static void destroy(GLsizei n, const GLuint* names) { glDeleteBuffers(n, names); }
};
struct GlVertexArrayKind {
    static void create(GLsizei n, GLuint* names) { glGenVertexArrays(n, names); }
    static void destroy(GLsizei n, const GLuint* names) { glDeleteVertexArrays(n, names); }
};
struct GlFramebufferKind {
    static void create(GLsizei n, GLuint* names) { glGenFramebuffers(n, names); }
    static void destroy(GLsizei n, const GLuint* names) { glDeleteFramebuffers(n, names); }
};
struct GlRenderbufferKind {
    static void create(GLsizei n, GLuint* names) { glGenRenderbuffers(n, names); }
    static void destroy(GLsizei n, const GLuint* names) { glDeleteRenderbuffers(n, names); }
};

struct GlTextureKind {
    static void create(GLsizei n, GLuint* names) { glGenTextures(n, names); }
    static void destroy(GLsizei n, const GLuint* names) { glDeleteTextures(n, names); }
};

using GlBuffer = GlObject<GlBufferKind>;
using GlVertexArray = GlObject<GlVertexArrayKind>;
using GlFramebuffer = GlObject<GlFramebufferKind>;
using GlRenderbuffer = GlObject<GlRenderbufferKind>;
using GlTexture = GlObject<GlTextureKind>;

}  // namespace korvel
