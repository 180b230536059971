#include "platform/process_state.h"

#include <pthread.h>

#include <algorithm>
#include <stdexcept>

#include "platform/glfw.h"

namespace korvel {

namespace {

void forgetInChild() { processState().forgetAfterFork(); }

}  // namespace

ProcessState& processState() {
    static ProcessState* state = [] {
        pthread_atfork(nullptr, nullptr, forgetInChild);
        return new ProcessState();  // never destroyed: windows may still close during exit
    }();
    return *state;
}

double processSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - processState().clockOrigin)
        .count();
}

bool ProcessState::contextStillExists(const NativeContext& native) const {
    if (native.handle == nullptr) return false;
    return std::any_of(openWindows.begin(), openWindows.end(),
                       [&native](const OpenWindow& window) { return window.native == native; });
}

void ProcessState::addWindow(const std::shared_ptr<GlContext>& context, std::function<void()> close,
                             bool sharedWithBuffers) {
    openWindows.push_back({context->native(), context, std::move(close), sharedWithBuffers});
}

void ProcessState::removeWindow(const NativeContext& native) {
    openWindows.erase(std::remove_if(openWindows.begin(), openWindows.end(),
                                     [&native](const OpenWindow& window) { return window.native == native; }),
                      openWindows.end());
}

void ProcessState::forgetAfterFork() {
    driverInheritedThroughFork = driverInheritedThroughFork || driverLoaded;
    for (OpenWindow& window : openWindows) {
        if (auto context = window.context.lock()) context->release();
    }
    openWindows.clear();
    glfwUsers = 0;
    glfwInitialised = false;
    eglUsers = 0;
    eglDisplay = nullptr;
    eglConfig = nullptr;
    glLoadedFor = -1;
    activeContext.reset();
}

void ProcessState::refuseInheritedDriver() const {
    if (!driverInheritedThroughFork) return;
    throw std::runtime_error(
        "this process was forked from one that had already loaded the OpenGL driver, and the driver cannot "
        "draw in a "
        "forked copy of itself: draw in processes started with multiprocessing's 'spawn' or 'forkserver' "
        "method "
        "(multiprocessing.get_context('spawn')), or fork before the first picture");
}

}  // namespace korvel
