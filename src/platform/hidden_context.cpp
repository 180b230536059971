#include "platform/hidden_context.h"

#include "platform/process_state.h"

namespace korvel {

HiddenContext::HiddenContext() : m_held(std::make_shared<Held>()) {
    m_held->platform = PlatformWindow::open(kSide, kSide, false);
    m_held->context = m_held->platform->context();
    m_context = m_held->context;
    processState().addWindow(
        m_context, [held = m_held] { held->close(); }, false);
}

HiddenContext::~HiddenContext() { close(); }

void HiddenContext::close() { m_held->close(); }

void HiddenContext::Held::close() {
    if (!context || !context->alive()) return;
    // Dropped on another thread, it cannot touch the context there; the process's exit
    // closes it on the main thread.
    if (!context->onOwningThread()) return;
    processState().removeWindow(context->native());
    context->release();
    platform.reset();
}

}  // namespace korvel
