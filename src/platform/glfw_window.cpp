#include "platform/glfw_window.h"

#include <stdexcept>
#include <string>

#include "base/rules.h"
#include "platform/console.h"
#include "platform/egl_library.h"
#include "platform/glfw.h"
#include "platform/glfw_library.h"

namespace korvel {

// Events pass through with GLFW's codes, which are the platform's own.
static_assert(keys::kEscape == GLFW_KEY_ESCAPE && keys::kA == GLFW_KEY_A && keys::kZ == GLFW_KEY_Z &&
                  keys::k0 == GLFW_KEY_0 && keys::kKeypad0 == GLFW_KEY_KP_0 &&
                  keys::kSpace == GLFW_KEY_SPACE && keys::kLeftBracket == GLFW_KEY_LEFT_BRACKET &&
                  keys::kRightBracket == GLFW_KEY_RIGHT_BRACKET && keys::kTab == GLFW_KEY_TAB &&
                  keys::kMinus == GLFW_KEY_MINUS && keys::kEqual == GLFW_KEY_EQUAL && keys::kL == GLFW_KEY_L,
              "the platform's key codes are GLFW's");
static_assert(buttons::kLeft == GLFW_MOUSE_BUTTON_LEFT && buttons::kRight == GLFW_MOUSE_BUTTON_RIGHT &&
                  buttons::kMiddle == GLFW_MOUSE_BUTTON_MIDDLE && modifiers::kShift == GLFW_MOD_SHIFT,
              "the platform's button and modifier codes are GLFW's");

namespace {

constexpr int kGlMajor = 3;
constexpr int kGlMinor = 3;

[[noreturn]] void failSetup(const char* message, const std::string& advice) {
    printLine(message);
    throw std::runtime_error(std::string(message) + " " + advice);
}

void framebufferSizeCallback(GLFWwindow* /*window*/, int width, int height) {
    // Frames are drawn offscreen at the construction size, where the render target sets its
    // own viewport, and the copy onto the window reads the window's size every frame; this
    // viewport serves only drawing straight into the window's framebuffer.
    glViewport(0, 0, width, height);
}

}  // namespace

std::unique_ptr<GlfwWindow> GlfwWindow::open(int width, int height, bool visible) {
    if (!GlfwLibrary::acquire()) return nullptr;
    // Hints are global to GLFW and outlive this window, so each one is set explicitly.
    glfw().glfwDefaultWindowHints();
    glfw().glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, kGlMajor);
    glfw().glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, kGlMinor);
    glfw().glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfw().glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    // Multisampling happens in the offscreen render target; the window only receives a copy
    // of the resolved frame, and a multisampled window could not receive that copy.
    glfw().glfwWindowHint(GLFW_SAMPLES, 0);
    glfw().glfwWindowHint(GLFW_VISIBLE, visible ? GLFW_TRUE : GLFW_FALSE);
#ifdef KORVEL_GL_DEBUG
    glfw().glfwWindowHint(GLFW_OPENGL_DEBUG_CONTEXT, GLFW_TRUE);
#endif

    // GLFW makes a new window's context current for a moment, which GLX answers with a fatal
    // X error while an EGL context is current on this thread.
    const NativeContext previous = currentNativeContext();
    if (previous.kind == ContextKind::Egl) switchNativeContext(previous, NativeContext{});
    GLFWwindow* window = nullptr;
    if (windowSizeAcceptable(width, height))
        window = glfw().glfwCreateWindow(width, height, "Korvel", nullptr, nullptr);
    if (window == nullptr) {
        switchNativeContext(currentNativeContext(), previous);
        GlfwLibrary::release();
        failSetup("Could not create a window",
                  "The display could not give an OpenGL 3.3 core context of " + std::to_string(width) +
                      " by " + std::to_string(height) +
                      " pixels; check the size and that Mesa (libgl1-mesa-dri) is installed.");
    }
    const NativeContext native{ContextKind::Glfw, window};
    if (!switchNativeContext(currentNativeContext(), native)) {
        switchNativeContext(currentNativeContext(), previous);
        glfw().glfwDestroyWindow(window);
        GlfwLibrary::release();
        failSetup("Could not initialize GLAD.",
                  "The OpenGL 3.3 core entry points could not be loaded; check the OpenGL driver.");
    }
    glfw().glfwSetFramebufferSizeCallback(window, framebufferSizeCallback);
    if (visible) glfw().glfwSetInputMode(window, GLFW_CURSOR, GLFW_CURSOR_DISABLED);
    switchNativeContext(native, previous);
    return std::unique_ptr<GlfwWindow>(new GlfwWindow(window));
}

GlfwWindow::GlfwWindow(GLFWwindow* window) : m_window(window) {
    m_context = std::make_shared<GlContext>(NativeContext{ContextKind::Glfw, window});
}

GlfwWindow::~GlfwWindow() {
    // GLFW leaves nothing current if this context was.
    glfw().glfwDestroyWindow(m_window);
    GlfwLibrary::release();
}

bool GlfwWindow::shouldClose() const { return glfw().glfwWindowShouldClose(m_window) == GLFW_TRUE; }

void GlfwWindow::setShouldClose() { glfw().glfwSetWindowShouldClose(m_window, GLFW_TRUE); }

void GlfwWindow::endFrame() {
    glfw().glfwSwapBuffers(m_window);
    glfw().glfwPollEvents();
}

bool GlfwWindow::keyDown(int key) const { return glfw().glfwGetKey(m_window, key) == GLFW_PRESS; }

void GlfwWindow::cursorPosition(double& x, double& y) const { glfw().glfwGetCursorPos(m_window, &x, &y); }

void GlfwWindow::framebufferSize(int& width, int& height) const {
    glfw().glfwGetFramebufferSize(m_window, &width, &height);
}

void GlfwWindow::resize(int width, int height) { glfw().glfwSetWindowSize(m_window, width, height); }

namespace {

InputListener* listenerOf(GLFWwindow* window) {
    auto* self = static_cast<InputListener**>(glfw().glfwGetWindowUserPointer(window));
    return self != nullptr ? *self : nullptr;
}

void onKey(GLFWwindow* window, int key, int /*scancode*/, int action, int mods) {
    if (InputListener* listener = listenerOf(window); listener && action != GLFW_RELEASE)
        listener->keyPressed(key, mods);
}

void onButton(GLFWwindow* window, int button, int action, int mods) {
    if (InputListener* listener = listenerOf(window))
        listener->buttonChanged(button, action == GLFW_PRESS, mods);
}

void onCursor(GLFWwindow* window, double x, double y) {
    if (InputListener* listener = listenerOf(window)) listener->cursorMoved(x, y);
}

void onScroll(GLFWwindow* window, double /*dx*/, double dy) {
    if (InputListener* listener = listenerOf(window)) listener->scrolled(dy);
}

}  // namespace

void GlfwWindow::listen(InputListener* listener) {
    m_listener = listener;
    glfw().glfwSetWindowUserPointer(m_window, listener != nullptr ? &m_listener : nullptr);
    glfw().glfwSetKeyCallback(m_window, listener != nullptr ? onKey : nullptr);
    glfw().glfwSetMouseButtonCallback(m_window, listener != nullptr ? onButton : nullptr);
    glfw().glfwSetCursorPosCallback(m_window, listener != nullptr ? onCursor : nullptr);
    glfw().glfwSetScrollCallback(m_window, listener != nullptr ? onScroll : nullptr);
}

void GlfwWindow::captureCursor(bool captured) {
    glfw().glfwSetInputMode(m_window, GLFW_CURSOR, captured ? GLFW_CURSOR_DISABLED : GLFW_CURSOR_NORMAL);
}

}  // namespace korvel
