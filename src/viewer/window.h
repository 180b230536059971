#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/facts.h"
#include "base/look.h"
#include "camera/camera.h"
#include "gl/render_target.h"
#include "gl/shader.h"
#include "gl/tet_mesh_buffer.h"
#include "platform/gl_context.h"
#include "platform/platform_window.h"

namespace korvel {

class FrameWriter;

// The viewer's top-level object: one window with an OpenGL 3.3 core context (a desktop
// window, or for hidden windows possibly a context without any window system), the shader,
// the camera, the capture buffer and a shared reference to the mesh being shown.
// Every call makes the window's context current for its length and restores the previous
// one afterwards. Calls from a thread other than the creating one throw std::runtime_error.
class Window {
public:
    static constexpr int kDefaultWidth = look::kDefaultWidth;
    static constexpr int kDefaultHeight = look::kDefaultHeight;

    Window();
    // Throws std::runtime_error (after printing the system's message) if no window system,
    // the window or the GL loader can be set up.
    Window(int width, int height, bool isVisible);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // A null buffer throws NullArgument; one made for another window std::invalid_argument.
    void setData(std::shared_ptr<TetMeshBuffer> buffer);
    void run(int nFrames);
    // Checks the axis, radius and prefix first (std::invalid_argument, nothing drawn).
    void highlight(const Vec3& axis, float radius, std::string prefixPath);

    // Tears the window down now: its GL objects, its native window or context and its hold on
    // the window system. Later calls that need the window throw std::runtime_error; the
    // destructor does nothing more.
    void close();
    bool isOpen() const { return m_context && m_context->alive(); }
    // Closes every live window and terminates the window systems; run when the interpreter
    // exits, before the GL driver's own exit handlers.
    static void closeAll();
    // Whether GLFW holds a connection to a display in this process (a window was made).
    static bool displayConnected();
    // Whether a hidden window made now renders without any display server.
    static bool hiddenWindowsNeedNoDisplay();

    // For tests: the last drawn frame (RGBA, bottom row first), the camera, the mesh.
    const std::vector<std::uint8_t>& readFrame();
    Camera& camera() { return *m_camera; }
    const std::shared_ptr<TetMeshBuffer>& mesh() const { return m_mesh; }
    const std::shared_ptr<GlContext>& context() const { return m_context; }
    int frameNumber() const { return m_frameNumber; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    PlatformWindow& platform() { return *m_platform; }

private:
    void initContext();
    // Dropped on another thread, the window could not close there: the process's list of
    // windows is given its context, native window and render target, and closes them at exit on
    // the thread that made them.
    void handOverToExit();
    // The guard for one call: the window's context current, on the creating thread, open.
    CurrentContext enter();
    void renderFrame();
    void setupDrawingState();
    void captureFrame(const std::string& prefixPath, FrameWriter& writer);
    void reportWriteFailure();
    void drawScene();
    void applyControls();
    // Waits for the next capture if it falls due before another frame of this length could end.
    void waitForCaptureDueWithin(double frameSeconds) const;

    bool m_isVisible = true;
    std::int32_t m_width = kDefaultWidth;
    std::int32_t m_height = kDefaultHeight;
    std::unique_ptr<PlatformWindow> m_platform;
    std::unique_ptr<Shader> m_shader;
    std::unique_ptr<Camera> m_camera;
    std::shared_ptr<TetMeshBuffer> m_mesh;
    std::int32_t m_frameNumber = 0;
    float m_lastCaptureTime = 0.0f;
    std::int32_t m_captureFps = facts::kCaptureFps;
    std::unique_ptr<std::uint8_t[]> m_pixels;

    std::shared_ptr<GlContext> m_context;
    std::unique_ptr<RenderTarget> m_renderTarget;
    std::vector<std::uint8_t> m_frameCopy;
};

}  // namespace korvel
