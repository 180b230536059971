/*
 * Remembers one active context for the process and switches GLFW's current context only when it
 * differs.
 */
#include "viewer/gl_context.h"

#include "viewer/gl.h"

namespace korvel {

namespace {
std::weak_ptr<GlContext>& activeContext() {
    static std::weak_ptr<GlContext> context;
    return context;
}
}  // namespace

void GlContext::makeCurrent() const {
    if (m_window != nullptr && glfwGetCurrentContext() != m_window) glfwMakeContextCurrent(m_window);
}

std::shared_ptr<GlContext> GlContext::active() {
    auto context = activeContext().lock();
    // GL objects can still share a context whose window has released it, so a successful lock is
    // not enough.
    if (context && context->alive()) return context;
    return nullptr;
}

void GlContext::setActive(const std::shared_ptr<GlContext>& context) { activeContext() = context; }

}  // namespace korvel
