#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/console.h"
#include "viewer/window.h"

namespace korvel::testing {

// Collects console lines for the life of the object.
class ConsoleCapture {
public:
    ConsoleCapture() {
        setConsoleSink([this](const std::string& line) { lines.push_back(line); });
    }
    ~ConsoleCapture() { setConsoleSink(nullptr); }
    std::vector<std::string> lines;
};

struct Rgba {
    int r, g, b, a;
    bool operator==(const Rgba& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
    bool operator!=(const Rgba& o) const { return !(*this == o); }
};

inline std::ostream& operator<<(std::ostream& out, const Rgba& p) {
    return out << "(" << p.r << ", " << p.g << ", " << p.b << ", " << p.a << ")";
}

// A frame as read back from the window: rows bottom first, as OpenGL gives them.
struct Frame {
    int width;
    int height;
    std::vector<std::uint8_t> rgba;

    // x from the left, y from the top.
    Rgba at(int x, int y) const {
        const std::uint8_t* p = &rgba[(static_cast<std::size_t>(height - 1 - y) * width + x) * 4];
        return {p[0], p[1], p[2], p[3]};
    }
    int countNot(const Rgba& colour) const {
        int count = 0;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) count += at(x, y) == colour ? 0 : 1;
        }
        return count;
    }
};

inline Frame grabFrame(Window& window) { return Frame{window.width(), window.height(), window.readFrame()}; }

const Rgba kBackground{26, 26, 26, 255};

}  // namespace korvel::testing
