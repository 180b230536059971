#include "platform/gl_context.h"

#include <stdexcept>
#ifdef KORVEL_GL_DEBUG
#include <cstdio>
#include <cstdlib>
#endif

#include "platform/egl_library.h"
#include "platform/glfw.h"
#include "platform/glfw_library.h"
#include "platform/process_state.h"

namespace korvel {

namespace {

#ifdef KORVEL_GL_DEBUG
// Errors of API calls only: shader compile and link failures are reported by the Shader.
void APIENTRY stopOnGlError(GLenum source, GLenum type, GLuint /*id*/, GLenum /*severity*/,
                            GLsizei /*length*/, const GLchar* message, const void* /*user*/) {
    if (type != GL_DEBUG_TYPE_ERROR || source == GL_DEBUG_SOURCE_SHADER_COMPILER) return;
    std::fprintf(stderr, "korvel: OpenGL error: %s\n", message);
    std::abort();
}
#endif

void* glfwEntryPoint(const char* name) { return reinterpret_cast<void*>(glfw().glfwGetProcAddress(name)); }

void* eglEntryPoint(const char* name) { return EglLibrary::procAddress(name); }

// GLAD keeps one set of entry points for the whole process. Both window systems hand out
// entry points that dispatch on the thread's current context (with glvnd, the very same
// addresses), but nothing promises that in general, so the set is reloaded whenever a
// context of the other kind becomes current: a rare event, since mixed processes are those
// with both visible and hidden windows.
bool loadEntryPointsFor(ContextKind kind) {
    ProcessState& state = processState();
    if (state.glLoadedFor == static_cast<int>(kind)) return true;
    state.glLoadedFor = -1;
    const GLADloadproc loader = kind == ContextKind::Egl ? eglEntryPoint : glfwEntryPoint;
    if (gladLoadGLLoader(loader) == 0) return false;
    state.glLoadedFor = static_cast<int>(kind);
    return true;
}

bool makeCurrent(const NativeContext& context) {
    if (context.kind == ContextKind::Egl) return EglLibrary::makeCurrent(context.handle);
    glfw().glfwMakeContextCurrent(static_cast<GLFWwindow*>(context.handle));
    return glfw().glfwGetCurrentContext() == context.handle;
}

}  // namespace

GlContext::GlContext(NativeContext native) : m_native(native), m_thread(std::this_thread::get_id()) {}

std::shared_ptr<GlContext> GlContext::active() {
    const ProcessState& state = processState();
    auto context = state.activeContext.lock();
    if (context && context->alive()) return context;
    // The window last used is gone: the most recently opened of those still open takes over.
    for (auto window = state.openWindows.rbegin(); window != state.openWindows.rend(); ++window) {
        if (!window->sharedWithBuffers) continue;
        context = window->context.lock();
        if (context && context->alive()) return context;
    }
    return nullptr;
}

void GlContext::setActive(const std::shared_ptr<GlContext>& context) {
    processState().activeContext = context;
}

NativeContext currentNativeContext() {
    // glfwGetCurrentContext only answers once GLFW is initialised, which takes a display.
    if (GlfwLibrary::initialised()) {
        if (GLFWwindow* window = glfw().glfwGetCurrentContext()) return {ContextKind::Glfw, window};
    }
    if (void* context = EglLibrary::currentContext()) return {ContextKind::Egl, context};
    return {};
}

bool switchNativeContext(const NativeContext& from, const NativeContext& to) {
    if (from.handle != nullptr && (to.handle == nullptr || from.kind != to.kind)) {
        makeCurrent(NativeContext{from.kind, nullptr});
    }
    if (to.handle == nullptr) return true;
    if (!makeCurrent(to)) return false;
    if (!loadEntryPointsFor(to.kind)) {
        makeCurrent(NativeContext{to.kind, nullptr});
        return false;
    }
#ifdef KORVEL_GL_DEBUG
    // Reports are set up per context; setting them up again on a later switch is harmless.
    if (GLAD_GL_KHR_debug) {
        glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
        glDebugMessageCallback(stopOnGlError, nullptr);
    }
#endif
    return true;
}

bool CurrentContext::usable(const GlContext& context) { return context.alive() && context.onOwningThread(); }

CurrentContext::CurrentContext(const GlContext& context) {
    if (!context.onOwningThread()) {
        throw std::runtime_error(
            "this Window was created on another thread; call a Window, and the TetMeshBuffers made "
            "for it, only from the thread that created the Window");
    }
    if (!context.alive()) throw std::runtime_error("this Window has been closed; create a new Window");
    m_previous = currentNativeContext();
    if (m_previous != context.native()) {
        if (!switchNativeContext(m_previous, context.native())) {
            throw std::runtime_error("the OpenGL driver could not make this Window's context current");
        }
        m_switched = true;
    }
}

CurrentContext::~CurrentContext() {
    if (!m_switched) return;
    // The previous context may have been destroyed while this guard was held (a window that
    // closed itself); nothing is current then, which is what it was left with.
    const NativeContext previous =
        processState().contextStillExists(m_previous) ? m_previous : NativeContext{};
    switchNativeContext(currentNativeContext(), previous);
}

}  // namespace korvel
