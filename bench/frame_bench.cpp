// Where a recorded frame's time goes, at 800x600 in a hidden window: drawing (clear, draw,
// resolve, swap), reading the frame back, encoding the PNG and writing it. Prints one JSON
// object per line for bench/run.py, and leaves each mesh's last frame as PNG and raw RGBA
// in the output directory so that the driver can decode and compare them.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "block_mesh.h"
#include "base/geometry_types.h"
#include "stb_defaults.h"
#include "gl/gl.h"
#include <GLFW/glfw3.h>
#include "viewer/png_writer.h"
#include "gl/render_target.h"
#include "gl/shader.h"
#include "viewer/screen_region.h"
#include "viewer/shader_sources.h"
#include "viewer/window.h"

using namespace korvel;

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double renderMilliseconds(Window& window, int frames) {
    std::vector<double> times;
    for (int i = 0; i < frames; ++i) {
        const auto start = Clock::now();
        window.run(1);
        glFinish();
        times.push_back(millisecondsSince(start));
    }
    return median(times);
}

bool writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// Where the milliseconds of one recorded frame go, stage by stage, each closed by glFinish so
// that the software rasterizer's queued work is charged to the stage that queued it.
struct Stages {
    double clear = 0, draw = 0, resolve = 0, read = 0, encode = 0, write = 0;
    std::size_t pngBytes = 0;
};

Stages frameStages(Window& window, const std::string& output, int frames, bool wholeFrame = false) {
    const CurrentContext current(*window.context());
    const int width = window.width();
    const int height = window.height();
    RenderTarget target(window.context(), width, height);
    Shader shader(vertexShaderSource, fragmentShaderSource);
    Camera& camera = window.camera();
    const TetMeshBuffer& mesh = *window.mesh();
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
    std::vector<double> clear, draw, resolve, read, encode, write;
    std::size_t bytes = 0;
    for (int i = 0; i < frames; ++i) {
        auto start = Clock::now();
        const float background[4] = {0.1f, 0.1f, 0.1f, 1.0f};
        target.beginFrame(wholeFrame ? PixelRegion{0, 0, width, height}
                                     : screenRegion(mesh.drawnBox(), camera.getProjection() * camera.getView(), width, height),
                          background);
        glFinish();
        clear.push_back(millisecondsSince(start));
        start = Clock::now();
        shader.use();
        shader.setMat4("model", mesh.getModel());
        shader.setMat4("modelInv", mesh.getModelInv());
        shader.setMat4("view", camera.getView());
        shader.setMat4("projection", camera.getProjection());
        shader.setVec3("viewPos", camera.getPosition());
        shader.setVec3("lightPos", camera.getPosition());
        mesh.draw(camera.getPosition(), camera.nearPlaneReach());
        glFinish();
        draw.push_back(millisecondsSince(start));
        start = Clock::now();
        target.resolve();
        glFinish();
        resolve.push_back(millisecondsSince(start));
        start = Clock::now();
        target.readPixels(rgba.data());
        read.push_back(millisecondsSince(start));
        start = Clock::now();
        const std::vector<std::uint8_t> png = encodePng(width, height, rgba.data());
        encode.push_back(millisecondsSince(start));
        bytes = png.size();
        start = Clock::now();
        writeFile(output + "/stage.png", png);
        write.push_back(millisecondsSince(start));
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return {median(clear), median(draw), median(resolve), median(read), median(encode), median(write), bytes};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3) {
        // HD stages: OUTPUT_DIR BLOCK_SIDE
        const int n = std::atoi(argv[2]);
        Window window(1920, 1080, false);
        window.camera().setLookAt(Vec3(2.4f, 1.6f, 2.8f), Vec3(0.0f), Vec3(0.0f, 1.0f, 0.0f));
        auto mesh = std::make_shared<TetMeshBuffer>(window.context());
        if (n > 0) {
            const testing::BlockMesh block = testing::makeBlock(n, [n](int i, int j, int k) {
                return Position{float(i) / n, float(j) / n, float(k) / n};
            });
            mesh->bufferCells(block.positions, block.cells);
        }
        window.setData(mesh);
        window.run(2);
        const double whole = renderMilliseconds(window, 15);
        for (int rep = 0; rep < 2; ++rep) {
            const Stages w = frameStages(window, argv[1], 15, true);
            std::printf("whole frame: clear %.2f draw %.2f resolve %.2f\n", w.clear, w.draw, w.resolve);
            const Stages r = frameStages(window, argv[1], 15, false);
            std::printf("region:      clear %.2f draw %.2f resolve %.2f\n", r.clear, r.draw, r.resolve);
        }
        const Stages s = frameStages(window, argv[1], 15);
        std::printf("run(1) %.2f ms\n", whole);
        {
            std::vector<double> sw;
            for (int i = 0; i < 15; ++i) {
                const CurrentContext current(*window.context());
                auto start = Clock::now();
                glfwSwapBuffers(window.handle());
                glFinish();
                sw.push_back(millisecondsSince(start));
            }
            std::printf("swap %.2f ms\n", median(sw));
        }
        std::printf("{\"clear_ms\": %.2f, \"draw_ms\": %.2f, \"resolve_ms\": %.2f, \"read_ms\": %.2f, \"encode_ms\": %.2f, \"write_ms\": %.2f, \"png_bytes\": %zu}\n",
                    s.clear, s.draw, s.resolve, s.read, s.encode, s.write, s.pngBytes);
        Window::closeAll();
        return 0;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
        return 2;
    }
    const std::string output = argv[1];
    const int width = 800;
    const int height = 600;
    const int frames = 20;
    Window window(width, height, false);
    // The eye of a recording's orbit, a little way round.
    window.camera().setLookAt(Vec3(2.4f, 1.6f, 2.8f), Vec3(0.0f), Vec3(0.0f, 1.0f, 0.0f));

    struct Case {
        std::string name;
        int n;  // block size, 0 for the default tetrahedron
    };
    for (const Case& c : {Case{"default tetrahedron", 0}, Case{"100k tetrahedra", 26}, Case{"1M tetrahedra", 55}}) {
        testing::BlockMesh block;
        const std::vector<Position>& positions = block.positions;
        const std::vector<Cell>& cells = block.cells;
        auto mesh = std::make_shared<TetMeshBuffer>(window.context());
        double wholeMs = -1.0;
        if (c.n > 0) {
            // As the Python benchmark makes it: the unit cube, n cells a side.
            block = testing::makeBlock(c.n, [n = c.n](int i, int j, int k) {
                return Position{float(i) / n, float(j) / n, float(k) / n};
            });
            // The same mesh with one cell listed twice cannot be drawn by its boundary alone.
            std::vector<Cell> doubled = cells;
            doubled.push_back(cells.front());
            auto whole = std::make_shared<TetMeshBuffer>(window.context());
            whole->bufferCells(positions, doubled);
            window.setData(whole);
            wholeMs = renderMilliseconds(window, c.n > 30 ? 3 : 8);
            mesh->bufferCells(positions, cells);
        }
        window.setData(mesh);
        const double renderMs = renderMilliseconds(window, frames);

        std::vector<double> readMs, encodeMs, stbMs, writeMs;
        std::vector<std::uint8_t> png, stbPng;
        for (int i = 0; i < frames; ++i) {
            auto start = Clock::now();
            const std::vector<std::uint8_t>& rgba = window.readFrame();
            readMs.push_back(millisecondsSince(start));
            start = Clock::now();
            png = encodePng(width, height, rgba.data());
            encodeMs.push_back(millisecondsSince(start));
            start = Clock::now();
            const bool written = writePng(output + "/frame.png", width, height, rgba.data());
            writeMs.push_back(millisecondsSince(start));
            if (!written) {
                std::fprintf(stderr, "cannot write into %s\n", output.c_str());
                return 1;
            }
            if (i < 5) {
                start = Clock::now();
                stbPng = encodePngWithStbDefaults(width, height, rgba.data());
                stbMs.push_back(millisecondsSince(start));
            }
        }
        // The frame as it was read, top row first, for comparison with the decoded file.
        const std::vector<std::uint8_t>& rgba = window.readFrame();
        std::vector<std::uint8_t> topDown(rgba.size());
        for (int y = 0; y < height; ++y) {
            std::copy_n(&rgba[static_cast<std::size_t>(height - 1 - y) * width * 4], width * 4,
                        &topDown[static_cast<std::size_t>(y) * width * 4]);
        }
        const std::string stem = output + "/" + std::to_string(c.n);
        writePng(stem + ".png", width, height, rgba.data());
        writeFile(stem + ".rgba", topDown);
        writeFile(stem + "-stb.png", stbPng);

        std::printf(
            "{\"mesh\": \"%s\", \"tets\": %zu, \"render_ms\": %.3f, \"render_whole_ms\": %.3f, \"read_ms\": %.3f, "
            "\"encode_ms\": %.3f, \"encode_and_write_ms\": %.3f, \"stb_default_encode_ms\": %.3f, \"png_bytes\": %zu, "
            "\"stb_default_png_bytes\": %zu, \"stem\": \"%s\", \"width\": %d, \"height\": %d}\n",
            c.name.c_str(), c.n > 0 ? cells.size() : std::size_t{1}, renderMs, wholeMs, median(readMs),
            median(encodeMs), median(writeMs), median(stbMs), png.size(), stbPng.size(), stem.c_str(), width, height);
        std::fflush(stdout);
    }
    Window::closeAll();
    return 0;
}
