// Where a recorded frame's time goes, in a hidden window at 800x600 and at 1920x1080: the
// clear, the draw, the resolve (each closed by glFinish, so that the software rasterizer's
// queued work is charged to the stage that queued it), the read-back (plain, and through the
// mapped pixel buffer a recording uses), the PNG encoding and the write. Prints one JSON object
// per line for bench/run.py, and leaves each case's last frame as PNG and raw RGBA in the
// output directory so that the driver can decode and compare them.
//
// usage: korvel_frame_bench OUTPUT_DIR   (OUTPUT_DIR/sample.points and sample.cells, float32
// xyz and int32 quadruples, add the sample mesh when present)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "base/geometry_types.h"
#include "block_mesh.h"
#include "camera/screen_region.h"
#include "gl/render_target.h"
#include "gl/shader.h"
#include "image/png_writer.h"
#include "platform/gl.h"
#include "stb_defaults.h"
#include "viewer/shader_sources.h"
#include "viewer/window.h"

using namespace korvel;

namespace {

using Clock = std::chrono::steady_clock;

const float kBackground[4] = {0.1f, 0.1f, 0.1f, 1.0f};

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    if (values.empty()) return -1.0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A frame as the viewer draws it, run(1), to the end of the rasterizer's work.
double renderMilliseconds(Window& window, int frames) {
    std::vector<double> times;
    for (int i = 0; i < frames; ++i) {
        const auto start = Clock::now();
        window.run(1);
        const CurrentContext current(*window.context());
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

template <class T>
std::vector<T> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<T> items(bytes.size() / sizeof(T));
    std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(items.size() * sizeof(T)),
              reinterpret_cast<char*>(items.data()));
    return items;
}

struct Stages {
    double clear = 0, draw = 0, resolve = 0, read = 0, readMapped = 0, encode = 0, write = 0;
    std::size_t pngBytes = 0;
};

// The stages of `frames` frames drawn as Window::renderFrame draws them, over the mesh's
// region of the frame or, with wholeFrame, over all of it.
Stages frameStages(Window& window, const std::string& output, int frames, bool wholeFrame) {
    const CurrentContext current(*window.context());
    const int width = window.width();
    const int height = window.height();
    RenderTarget target(window.context(), width, height);
    Shader shader(vertexShaderSource, fragmentShaderSource);
    Camera& camera = window.camera();
    const TetMeshBuffer& mesh = *window.mesh();
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
    std::vector<double> clear, draw, resolve, read, readMapped, encode, write;
    std::size_t bytes = 0;
    for (int i = 0; i < frames; ++i) {
        auto start = Clock::now();
        const PixelRegion region =
            wholeFrame
                ? PixelRegion{0, 0, width, height}
                : screenRegion(mesh.drawnBox(), camera.getProjection() * camera.getView(), width, height);
        target.beginFrame(region, kBackground);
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
        if (wholeFrame) continue;
        start = Clock::now();
        target.readPixels(rgba.data());
        read.push_back(millisecondsSince(start));
        start = Clock::now();
        const std::uint8_t* mapped = target.readPixelsMapped(i % 2);
        readMapped.push_back(millisecondsSince(start));
        target.unmapPixels(i % 2);
        if (mapped == nullptr) return {};
        start = Clock::now();
        const std::vector<std::uint8_t> png = encodePng(width, height, rgba.data());
        encode.push_back(millisecondsSince(start));
        bytes = png.size();
        start = Clock::now();
        // writePng encodes again; the write is what it takes beyond the encoding.
        if (!writePng(output + "/stage.png", width, height, rgba.data())) return {};
        write.push_back(std::max(0.0, millisecondsSince(start) - encode.back()));
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return {median(clear),      median(draw),   median(resolve), median(read),
            median(readMapped), median(encode), median(write),   bytes};
}

struct Case {
    std::string name;
    std::string key;  // file stem
    std::vector<Position> positions;
    std::vector<Cell> cells;
};

Case blockCase(const std::string& name, const std::string& key, int n) {
    // As the Python benchmark makes it: the unit cube, n cells a side.
    testing::BlockMesh block = testing::makeBlock(n, [n](int i, int j, int k) {
        return Position{float(i) / n, float(j) / n, float(k) / n};
    });
    return {name, key, std::move(block.positions), std::move(block.cells)};
}

void runCase(Window& window, const Case& c, const std::string& output, bool compare) {
    const int width = window.width();
    const int height = window.height();
    // The eye of a recording's orbit, a little way round.
    window.camera().setLookAt(Vec3(2.4f, 1.6f, 2.8f), Vec3(0.0f), Vec3(0.0f, 1.0f, 0.0f));
    auto mesh = std::make_shared<TetMeshBuffer>(window.context());
    if (!c.cells.empty()) mesh->bufferCells(c.positions, c.cells);
    double wholeMs = -1.0;
    if (compare && c.cells.size() > 1) {
        // The same mesh with so many unused points that the builder skips the boundary
        // search: every triangle is drawn, as for a mesh whose boundary is not known.
        std::vector<Position> padded = c.positions;
        padded.resize(8 * c.cells.size() + 1025, padded.front());
        auto whole = std::make_shared<TetMeshBuffer>(window.context());
        whole->bufferCells(padded, c.cells);
        window.setData(whole);
        window.run(1);
        wholeMs = renderMilliseconds(window, c.cells.size() > 500000 ? 3 : 8);
    }
    window.setData(mesh);
    window.run(2);
    const int frames = c.cells.size() > 500000 ? 8 : 15;
    const double renderMs = renderMilliseconds(window, frames);
    const Stages region = frameStages(window, output, frames, false);
    const Stages whole = frameStages(window, output, frames, true);

    std::vector<double> stbMs;
    std::vector<std::uint8_t> stbPng;
    const std::vector<std::uint8_t>& rgba = window.readFrame();
    if (compare) {
        for (int i = 0; i < 3; ++i) {
            const auto start = Clock::now();
            stbPng = encodePngWithStbDefaults(width, height, rgba.data());
            stbMs.push_back(millisecondsSince(start));
        }
    }
    // The frame as it was read, top row first, for comparison with the decoded files.
    std::vector<std::uint8_t> topDown(rgba.size());
    for (int y = 0; y < height; ++y) {
        std::copy_n(&rgba[static_cast<std::size_t>(height - 1 - y) * width * 4], width * 4,
                    &topDown[static_cast<std::size_t>(y) * width * 4]);
    }
    const std::string stem = output + "/" + c.key + "-" + std::to_string(width);
    writePng(stem + ".png", width, height, rgba.data());
    writeFile(stem + ".rgba", topDown);
    if (compare) writeFile(stem + "-stb.png", stbPng);

    std::printf(
        "{\"mesh\": \"%s\", \"key\": \"%s\", \"tets\": %zu, \"width\": %d, \"height\": %d, \"render_ms\": "
        "%.3f, "
        "\"render_whole_mesh_ms\": %.3f, \"clear_ms\": %.3f, \"draw_ms\": %.3f, \"resolve_ms\": %.3f, "
        "\"whole_frame_clear_ms\": %.3f, \"whole_frame_draw_ms\": %.3f, \"whole_frame_resolve_ms\": %.3f, "
        "\"read_ms\": %.3f, \"read_mapped_ms\": %.3f, \"encode_ms\": %.3f, \"write_ms\": %.3f, "
        "\"png_bytes\": %zu, "
        "\"stb_default_encode_ms\": %.3f, \"stb_default_png_bytes\": %zu, \"stem\": \"%s\"}\n",
        c.name.c_str(), c.key.c_str(), c.cells.empty() ? std::size_t{1} : c.cells.size(), width, height,
        renderMs, wholeMs, region.clear, region.draw, region.resolve, whole.clear, whole.draw, whole.resolve,
        region.read, region.readMapped, region.encode, region.write, region.pngBytes, median(stbMs),
        stbPng.size(), stem.c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
        return 2;
    }
    const std::string output = argv[1];
    std::vector<Case> cases;
    cases.push_back({"default tetrahedron", "tet", {}, {}});
    const auto samplePoints = readFile<Position>(output + "/sample.points");
    const auto sampleCells = readFile<Cell>(output + "/sample.cells");
    if (!sampleCells.empty()) cases.push_back({"sample", "sample", samplePoints, sampleCells});
    cases.push_back(blockCase("100k tetrahedra", "100k", 26));
    cases.push_back(blockCase("1M tetrahedra", "1M", 55));

    {
        Window window(800, 600, false);
        for (const Case& c : cases) runCase(window, c, output, true);
    }
    {
        Window window(1920, 1080, false);
        for (const Case& c : cases) {
            if (c.key != "tet") runCase(window, c, output, false);
        }
    }
    Window::closeAll();
    return 0;
}
