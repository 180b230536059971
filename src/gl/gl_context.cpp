#include "gl/gl_context.h"

#include <stdexcept>

#include "gl/gl.h"
#include "gl/process_state.h"

namespace korvel {

GlContext::GlContext(GLFWwindow* window) : m_window(window), m_thread(std::this_thread::get_id()) {}

std::shared_ptr<GlContext> GlContext::active() {
    const ProcessState& state = processState();
    auto context = state.activeContext.lock();
    if (context && context->alive()) return context;
    // The window last used is gone: the most recently opened of those still open takes over.
    for (auto window = state.openWindows.rbegin(); window != state.openWindows.rend(); ++window) {
        context = window->context.lock();
        if (context && context->alive()) return context;
    }
    return nullptr;
}

void GlContext::setActive(const std::shared_ptr<GlContext>& context) { processState().activeContext = context; }

bool CurrentContext::usable(const GlContext& context) { return context.alive() && context.onOwningThread(); }

CurrentContext::CurrentContext(const GlContext& context) {
    if (!context.onOwningThread()) {
        throw std::runtime_error(
            "this Window was created on another thread; call a Window, and the TetMeshBuffers made "
            "for it, only from the thread that created the Window");
    }
    if (!context.alive()) throw std::runtime_error("this Window has been closed; create a new Window");
    m_previous = glfwGetCurrentContext();
    if (m_previous != context.m_window) {
        glfwMakeContextCurrent(context.m_window);
        m_switched = true;
    }
}

CurrentContext::~CurrentContext() {
    // The previous context may have been destroyed while this guard was held (a window that
    // closed itself); GLFW then has nothing current, which is what it was left with.
    if (m_switched) glfwMakeContextCurrent(processState().windowStillExists(m_previous) ? m_previous : nullptr);
}

}  // namespace korvel
