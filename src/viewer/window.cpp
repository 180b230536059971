#include "viewer/window.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/rules.h"
#include "camera/screen_region.h"
#include "image/frame_writer.h"
#include "image/png_writer.h"
#include "platform/console.h"
#include "platform/gl.h"
#include "platform/glfw_library.h"
#include "platform/keys.h"
#include "platform/process_state.h"
#include "render/control_input_reader.h"
#include "viewer/frame_capture.h"
#include "viewer/shader_sources.h"

namespace korvel {

namespace {

// The dark grey every frame starts from.
constexpr const float* kBackground = look::kBackground.data();

// Releases a window's render target (its context current), its place in the process's list,
// its context and its native window, on the thread that made them.
void closeOnOwningThread(const std::shared_ptr<GlContext>& context, std::unique_ptr<RenderTarget>& target,
                         std::unique_ptr<PlatformWindow>& platform) {
    try {
        const CurrentContext current(*context);
        target.reset();
    } catch (const std::runtime_error&) {
        // The driver would not make the context current: its names go with it.
    }
    processState().removeWindow(context->native());
    // Buffers still held elsewhere see the context gone and make no further GL call.
    context->release();
    target.reset();
    platform.reset();
}

}  // namespace

Window::Window() : Window(kDefaultWidth, kDefaultHeight, true) {}

Window::Window(int width, int height, bool isVisible)
    : m_isVisible(isVisible), m_width(width), m_height(height) {
    // A size no window can have is reported by window creation; the buffer stays empty then,
    // rather than asking for gigabytes first.
    const std::size_t pixelBytes =
        windowSizeAcceptable(width, height)
            ? static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4
            : 0;
    m_pixels.reset(new std::uint8_t[pixelBytes]);
    initContext();
    try {
        const CurrentContext current(*m_context);
        setupDrawingState();
        m_camera = std::make_unique<Camera>(static_cast<float>(m_width) / static_cast<float>(m_height));
        m_camera->setLookAt(Vec3(0.0f, 0.0f, 5.0f), Vec3(0.0f), Vec3(0.0f, 1.0f, 0.0f));
        m_shader = std::make_unique<Shader>(vertexShaderSource, fragmentShaderSource);
        m_mesh = std::make_shared<TetMeshBuffer>(m_context);
        m_renderTarget = std::make_unique<RenderTarget>(m_context, m_width, m_height);
        if (!m_renderTarget->complete()) {
            throw std::runtime_error("the OpenGL driver cannot draw frames of " + std::to_string(m_width) +
                                     " by " + std::to_string(m_height) + " pixels; choose a smaller Window");
        }
    } catch (...) {
        close();
        throw;
    }
}

void Window::initContext() {
    m_platform = PlatformWindow::open(m_width, m_height, m_isVisible);
    m_context = m_platform->context();
    GlContext::setActive(m_context);
    processState().addWindow(m_context, [this] { close(); });
}

void Window::setupDrawingState() {
    glViewport(0, 0, m_width, m_height);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_MULTISAMPLE);
}

Window::~Window() {
    m_pixels.reset();
    close();
    if (isOpen()) handOverToExit();
    m_mesh.reset();
    m_camera.reset();
    m_shader.reset();
}

void Window::close() {
    if (!isOpen()) return;
    // A window dropped on another thread cannot touch its context there; it stays until the
    // process ends, when closeAll runs on the main thread.
    if (!m_context->onOwningThread()) return;
    closeOnOwningThread(m_context, m_renderTarget, m_platform);
}

void Window::handOverToExit() {
    // The list's entry closed this window through `this`, which is about to go: it now holds
    // what must be closed instead.
    struct Left {
        std::shared_ptr<GlContext> context;
        std::unique_ptr<RenderTarget> target;
        std::unique_ptr<PlatformWindow> platform;
    };
    auto left = std::make_shared<Left>(Left{m_context, std::move(m_renderTarget), std::move(m_platform)});
    for (ProcessState::OpenWindow& open : processState().openWindows) {
        if (open.native == m_context->native())
            open.close = [left] {
                if (left->context->alive() && left->context->onOwningThread())
                    closeOnOwningThread(left->context, left->target, left->platform);
            };
    }
}

void Window::closeAll() {
    const std::vector<ProcessState::OpenWindow> windows = processState().openWindows;
    for (const auto& window : windows) {
        if (window.close) window.close();
    }
    PlatformWindow::shutdownWindowSystems();
}

bool Window::displayConnected() { return GlfwLibrary::initialised(); }

bool Window::hiddenWindowsNeedNoDisplay() { return PlatformWindow::hiddenWindowsNeedNoDisplay(); }

CurrentContext Window::enter() {
    if (!m_context) throw std::runtime_error("this Window was never opened");
    return CurrentContext(*m_context);
}

void Window::setData(std::shared_ptr<TetMeshBuffer> buffer) {
    if (!buffer) throw NullArgument("setData() needs a TetMeshBuffer, not None");
    const CurrentContext current = enter();
    GlContext::setActive(m_context);
    if (buffer->context() != m_context) {
        throw std::invalid_argument(
            "this TetMeshBuffer belongs to another Window; create the buffer while this Window is "
            "the most recently used one");
    }
    m_mesh = std::move(buffer);
}

void Window::run(int nFrames) {
    const CurrentContext current = enter();
    GlContext::setActive(m_context);
    if (nFrames > 0) {
        for (int i = 0; i < nFrames; ++i) renderFrame();
    } else if (nFrames == 0) {
        if (!m_isVisible) {
            printLine(
                "Cannot run without gui in endless loop. Please specify a number of frames to run for.");
            return;
        }
        while (!m_platform->shouldClose()) renderFrame();
    }
}

void Window::highlight(const Vec3& axis, float radius, std::string prefixPath) {
    checkOrbit(axis, radius);
    checkFramePrefix(prefixPath);
    const CurrentContext current = enter();
    GlContext::setActive(m_context);
    m_camera->startOrbit(axis, radius);
    m_lastCaptureTime = static_cast<float>(processSeconds());
    // Frames are encoded and written on the writer's worker while the next ones are drawn.
    // However this call ends, the frame in hand is written and the worker joined before it
    // returns, and the pixel buffers are given back while the context is still current.
    FrameWriter writer;
    struct RecordingEnd {
        FrameWriter& writer;
        RenderTarget& target;
        ~RecordingEnd() {
            writer.wait();
            target.unmapPixels(0);
            target.unmapPixels(1);
        }
    } end{writer, *m_renderTarget};
    bool firstFrame = true;
    while (!m_platform->shouldClose()) {
        const double frameStart = processSeconds();
        renderFrame();
        // The first frame may still show the camera from before the orbit; it is captured
        // only if it happens to come late enough, never waited for.
        if (!firstFrame) waitForCaptureDueWithin(processSeconds() - frameStart);
        firstFrame = false;
        captureFrame(prefixPath, writer);
    }
    if (!writer.wait()) reportWriteFailure();
}

void Window::waitForCaptureDueWithin(double frameSeconds) const {
    // Without this, a capture lands on the first frame that ends after it is due, on average
    // half a frame late, and a recording holds noticeably fewer than 30 images per second.
    // Waiting here keeps the frame just drawn, which is on screen until the next one.
    const double interval = 1.0 / m_captureFps;
    for (;;) {
        const float elapsed = static_cast<float>(processSeconds()) - m_lastCaptureTime;
        const double remaining = interval - elapsed;
        if (remaining <= 0.0 || remaining >= frameSeconds) return;
        std::this_thread::sleep_for(std::chrono::duration<double>(remaining));
    }
}

void Window::renderFrame() {
    // The camera as this frame draws it: the controls move it only after the draw.
    const Mat4 viewProjection = m_camera->getProjection() * m_camera->getView();
    m_renderTarget->beginFrame(screenRegion(m_mesh->drawnBox(), viewProjection, m_width, m_height),
                               kBackground);
    drawScene();
    applyControls();
    if (m_platform->keyDown(keys::kEscape)) m_platform->setShouldClose();
    m_renderTarget->resolve();
    // Nobody sees a hidden window: its frames live in the render target, where captures read them.
    if (m_isVisible) {
        int framebufferWidth = 0;
        int framebufferHeight = 0;
        m_platform->framebufferSize(framebufferWidth, framebufferHeight);
        m_renderTarget->present(framebufferWidth, framebufferHeight);
    }
    m_platform->endFrame();
}

void Window::drawScene() {
    m_shader->use();
    m_shader->setMat4("model", m_mesh->getModel());
    m_shader->setMat4("modelInv", m_mesh->getModelInv());
    m_shader->setMat4("view", m_camera->getView());
    m_shader->setMat4("projection", m_camera->getProjection());
    m_shader->setVec3("viewPos", m_camera->getPosition());
    m_shader->setVec3("lightPos", m_camera->getPosition());
    m_mesh->draw(m_camera->getPosition(), m_camera->nearPlaneReach());
}

void Window::applyControls() {
    const ControlInput input = readControlInput(*m_platform);
    m_camera->processInput(input);
    m_camera->processViewpointKeys(input, m_mesh->getBounds());
    if (m_camera->updateOrbit(input)) m_platform->setShouldClose();
}

void Window::captureFrame(const std::string& prefixPath, FrameWriter& writer) {
    const float now = static_cast<float>(processSeconds());
    if (!captureDue(now, m_lastCaptureTime, m_captureFps)) return;
    m_lastCaptureTime = now;
    // Two pixel buffers in turn: this frame is read into one while the worker may still be
    // encoding the last frame from the other.
    const int slot = m_frameNumber % 2;
    const std::uint8_t* const pixels = m_renderTarget->readPixelsMapped(slot);
    const bool lastWritten = writer.wait();
    m_renderTarget->unmapPixels(1 - slot);
    if (!lastWritten) {
        // The recording ends here: the last frame's file is missing, this one is not written.
        m_renderTarget->unmapPixels(slot);
        reportWriteFailure();
        return;
    }
    const std::string fileName = frameFileName(prefixPath, m_frameNumber);
    if (pixels != nullptr) {
        writer.write(fileName, m_width, m_height, pixels);
    } else {
        m_renderTarget->readPixels(m_pixels.get());
        if (!writePng(fileName, m_width, m_height, m_pixels.get())) reportWriteFailure();
    }
    ++m_frameNumber;
}

void Window::reportWriteFailure() {
    printLine("Error while opening file and writing png. Exiting...");
    m_platform->setShouldClose();
}

const std::vector<std::uint8_t>& Window::readFrame() {
    const CurrentContext current = enter();
    GlContext::setActive(m_context);
    m_frameCopy.resize(static_cast<std::size_t>(m_width) * m_height * 4);
    m_renderTarget->readPixels(m_frameCopy.data());
    return m_frameCopy;
}

}  // namespace korvel
