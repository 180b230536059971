#include "platform/egl_window.h"

#include "platform/egl_library.h"
#include "platform/gl.h"

namespace korvel {

std::unique_ptr<EglWindow> EglWindow::open(int width, int height, std::string& whyNot) {
    if (!EglLibrary::acquire()) {
        whyNot = EglLibrary::failure();
        return nullptr;
    }
    void* context = EglLibrary::createContext();
    if (context == nullptr) {
        whyNot = EglLibrary::failure();
        EglLibrary::release();
        return nullptr;
    }
    // Current once, for the GL entry points; then whatever was current before is again.
    const NativeContext previous = currentNativeContext();
    const NativeContext native{ContextKind::Egl, context};
    if (!switchNativeContext(previous, native)) {
        switchNativeContext(currentNativeContext(), previous);
        EglLibrary::destroyContext(context);
        EglLibrary::release();
        whyNot = "the OpenGL 3.3 core entry points could not be loaded through EGL";
        return nullptr;
    }
    switchNativeContext(native, previous);
    return std::unique_ptr<EglWindow>(new EglWindow(context, width, height));
}

EglWindow::EglWindow(void* context, int width, int height)
    : m_eglContext(context), m_width(width), m_height(height) {
    m_context = std::make_shared<GlContext>(NativeContext{ContextKind::Egl, context});
}

EglWindow::~EglWindow() {
    // A context still current would only be marked for deletion.
    if (EglLibrary::currentContext() == m_eglContext) EglLibrary::makeCurrent(nullptr);
    EglLibrary::destroyContext(m_eglContext);
    EglLibrary::release();
}

void EglWindow::endFrame() {
    // Nothing to show, but the frame ends as a buffer swap ends it on Mesa: drawn. Otherwise
    // the driver would still be drawing when the frame loop takes the frame's time, and a
    // recording would pace its captures on frames that seem shorter than they are (and wait
    // for the drawing in the capture instead): about a fifth fewer frames per orbit.
    glFinish();
}

void EglWindow::framebufferSize(int& width, int& height) const {
    width = m_width;
    height = m_height;
}

}  // namespace korvel
