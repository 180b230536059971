#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "camera/camera.h"
#include "mesh/tet_mesh_buffer.h"
#include "viewer/gl_context.h"
#include "viewer/render_target.h"
#include "viewer/shader.h"

struct GLFWwindow;

namespace korvel {

using FrameHook = void (*)(GLFWwindow*);

// The viewer's top-level object: one desktop window with an OpenGL 3.3 core context, the
// shader, the camera, the capture buffer and a shared reference to the mesh being shown.
// All calls must come from the thread that created it.
class Window {
public:
    Window();
    // Throws std::runtime_error (after printing the system's message) if GLFW, the window
    // or the GL loader cannot be set up.
    Window(int width, int height, bool isVisible);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    void setData(std::shared_ptr<TetMeshBuffer> buffer);
    void run(int nFrames);
    void highlight(const Vec3& axis, float radius, std::string prefixPath);

    void renderFrame();
    void captureFrame(std::string prefixPath);

    // Tears the window down now: its GL objects, its GLFW window and its hold on GLFW. Later
    // calls that need the window throw std::runtime_error; the destructor does nothing more.
    void close();
    bool isOpen() const { return m_context && m_context->alive(); }
    // Closes every live window and terminates GLFW; run when the interpreter exits, before
    // the GL driver's own exit handlers.
    static void closeAll();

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
    void activate();
    void drawScene();
    void applyControls();
    // Waits for the next capture if it falls due before another frame of this length could end.
    void waitForCaptureDueWithin(double frameSeconds) const;

    bool m_isVisible = true;
    std::int32_t m_width = 800;
    std::int32_t m_height = 600;
    GLFWwindow* m_window = nullptr;
    std::unique_ptr<Shader> m_shader;
    std::unique_ptr<Camera> m_camera;
    std::shared_ptr<TetMeshBuffer> m_mesh;
    std::int32_t m_frameNumber = 0;
    float m_lastCaptureTime = 0.0f;
    std::int32_t m_captureFps = 30;
    std::unique_ptr<std::uint8_t[]> m_pixels;
    FrameHook m_preFrameHook;
    FrameHook m_postFrameHook;

    std::shared_ptr<GlContext> m_context;
    std::unique_ptr<RenderTarget> m_renderTarget;
    std::vector<std::uint8_t> m_frameCopy;
};

void framebufferSizeCallback(GLFWwindow* window, int width, int height);

}  // namespace korvel
