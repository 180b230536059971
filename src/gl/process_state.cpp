#include "gl/process_state.h"

#include <algorithm>

#include <pthread.h>

#include "gl/gl_context.h"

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

bool ProcessState::windowStillExists(GLFWwindow* handle) const {
    if (handle == nullptr) return false;
    return std::any_of(openWindows.begin(), openWindows.end(),
                       [handle](const OpenWindow& window) { return window.handle == handle; });
}

void ProcessState::addWindow(GLFWwindow* handle, std::weak_ptr<GlContext> context, std::function<void()> close) {
    openWindows.push_back({handle, std::move(context), std::move(close)});
}

void ProcessState::removeWindow(GLFWwindow* handle) {
    openWindows.erase(std::remove_if(openWindows.begin(), openWindows.end(),
                                     [handle](const OpenWindow& window) { return window.handle == handle; }),
                      openWindows.end());
}

void ProcessState::forgetAfterFork() {
    for (OpenWindow& window : openWindows) {
        if (auto context = window.context.lock()) context->release();
    }
    openWindows.clear();
    glfwUsers = 0;
    glfwInitialised = false;
    activeContext.reset();
}

}  // namespace korvel
