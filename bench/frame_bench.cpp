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
#include "viewer/png_writer.h"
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

}  // namespace

int main(int argc, char** argv) {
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
