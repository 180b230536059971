#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/facts.h"
#include "camera/camera.h"
#include "mesh/tet_mesh_buffer.h"
#include "gl/gl_context.h"
#include "gl/render_target.h"
#include "gl/shader.h"

struct GLFWwindow;

namespace korvel {

class FrameWriter;

using FrameHook = void (*)(GLFWwindow*);

// The viewer's top-level object: one desktop window with an OpenGL 3.3 core context, the
// shader, the camera, the capture buffer and a shared reference to the mesh being shown.
// Every call makes the window's context current for its length and restores the previous
// one afterwards. Calls from a thread other than the creating one throw std::runtime_error.
class Window {
public:
    static constexpr int kDefaultWidth = 800;
    static constexpr int kDefaultHeight = 600;

    Window();
    // Throws std::runtime_error (after printing the system's message) if GLFW, the window
    // or the GL loader cannot be set up.
    Window(int width, int height, bool isVisible);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // A null buffer throws NullArgument; one made for another window std::invalid_argument.
    void setData(std::shared_ptr<TetMeshBuffer> buffer);
    void run(int nFrames);
    // Checks the axis, radius and prefix first (std::invalid_argument, nothing drawn).
    void highlight(const Vec3& axis, float radius, std::string prefixPath);

    // Tears the window down now: its GL objects, its GLFW window and its hold on GLFW. Later
    // calls that need the window throw std::runtime_error; the destructor does nothing more.
    void close();
    bool isOpen() const { return m_context && m_context->alive(); }
    // Closes every live window and terminates GLFW; run when the interpreter exits, before
    // the GL driver's own exit handlers.
    static void closeAll();
    // Whether GLFW holds a connection to a display in this process (a window was made).
    static bool displayConnected();

    // For tests: the last drawn frame (RGBA, bottom row first), the camera, the mesh.
    const std::vector<std::uint8_t>& readFrame();
    Camera& camera() { return *m_camera; }
    const std::shared_ptr<TetMeshBuffer>& mesh() const { return m_mesh; }
    const std::shared_ptr<GlContext>& context() const { return m_context; }
    int frameNumber() const { return m_frameNumber; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    GLFWwindow* handle() const { return m_window; }

private:
    void initContext();
    // The guard for one call: the window's context current, on the creating thread, open.
    CurrentContext enter();
    void renderFrame();
    void captureFrame(const std::string& prefixPath, FrameWriter& writer);
    void reportWriteFailure();
    void drawScene();
    void applyControls();
    // Waits for the next capture if it falls due before another frame of this length could end.
    void waitForCaptureDueWithin(double frameSeconds) const;

    bool m_isVisible = true;
    std::int32_t m_width = kDefaultWidth;
    std::int32_t m_height = kDefaultHeight;
    GLFWwindow* m_window = nullptr;
    std::unique_ptr<Shader> m_shader;
    std::unique_ptr<Camera> m_camera;
    std::shared_ptr<TetMeshBuffer> m_mesh;
    std::int32_t m_frameNumber = 0;
    float m_lastCaptureTime = 0.0f;
    std::int32_t m_captureFps = facts::kCaptureFps;
    std::unique_ptr<std::uint8_t[]> m_pixels;
    FrameHook m_preFrameHook;
    FrameHook m_postFrameHook;

    std::shared_ptr<GlContext> m_context;
    std::unique_ptr<RenderTarget> m_renderTarget;
    std::vector<std::uint8_t> m_frameCopy;
};

void framebufferSizeCallback(GLFWwindow* window, int width, int height);

}  // namespace korvel
