/*
 * Keeps one process-wide state object, built by the first processState() call, with a list of the
 * open windows in it. addWindow files a window under its context's native identity, and
 * contextStillExists and removeWindow find it by comparing that same value. The first call also
 * registers a fork handler, so a forked child wipes its copy of the state before its own code goes
 * on.
 */
#include "gl/process_state.h"

#include <algorithm>

#include <pthread.h>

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
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - processState().clockOrigin).count();
}

bool ProcessState::contextStillExists(const NativeContext& native) const {
    if (native.handle == nullptr) return false;
    return std::any_of(openWindows.begin(), openWindows.end(),
                       [&native](const OpenWindow& window) { return window.native == native; });
}

void ProcessState::addWindow(const std::shared_ptr<GlContext>& context, std::function<void()> close) {
    openWindows.push_back({context->native(), context, std::move(close)});
}

void ProcessState::removeWindow(const NativeContext& native) {
    openWindows.erase(std::remove_if(openWindows.begin(), openWindows.end(),
                                     [&native](const OpenWindow& window) { return window.native == native; }),
                      openWindows.end());
}

void ProcessState::forgetAfterFork() {
    for (OpenWindow& window : openWindows) {
        // Done before the list is cleared, since the list leads to the contexts; one that is
        // already destroyed no longer locks and is skipped.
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

}  // namespace korvel
