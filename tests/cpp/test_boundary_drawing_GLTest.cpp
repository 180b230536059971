#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include "block_mesh.h"
#include "gl_test_support.h"

using namespace korvel;
using namespace korvel::testing;

namespace {

// A block bent into a thick arc, so that no face is aligned with the view.
korvel::testing::BlockMesh bentBlock(int n) {
    return korvel::testing::makeBlock(n, [n](int i, int j, int k) {
        const float angle = 1.6f * static_cast<float>(i) / static_cast<float>(n);
        const float r = 1.0f + static_cast<float>(j) / static_cast<float>(n);
        return Position{r * std::cos(angle), r * std::sin(angle), static_cast<float>(k) / n};
    });
}

Frame drawFrom(Window& window, const Vec3& eye) {
    window.camera().setLookAt(eye, Vec3(0.1f, 0.0f, 0.0f), Vec3(0.0f, 1.0f, 0.0f));
    window.run(1);
    return grabFrame(window);
}

struct Difference {
    int pixels = 0;
    int largest = 0;  // largest difference of one channel
};

Difference compare(const Frame& a, const Frame& b) {
    Difference d;
    for (std::size_t i = 0; i < a.rgba.size(); i += 4) {
        int pixel = 0;
        for (int c = 0; c < 4; ++c) pixel = std::max(pixel, std::abs(int(a.rgba[i + c]) - int(b.rgba[i + c])));
        d.pixels += pixel > 0 ? 1 : 0;
        d.largest = std::max(d.largest, pixel);
    }
    return d;
}

}  // namespace

// Seen from outside, a proper mesh is drawn through its boundary alone; the same mesh with one
// cell listed twice is not proper and is drawn whole. The pictures may differ only where the
// whole draw lets an inner face win a depth tie along an edge it shares with the boundary,
// decided by drawing order: a few pixels, never a region.
TEST(BoundaryDrawingGLTest, BoundaryAloneLooksLikeTheWholeMesh) {
    const korvel::testing::BlockMesh mesh = bentBlock(7);
    std::vector<Cell> doubled = mesh.cells;
    doubled.push_back(mesh.cells[100]);

    Window window(320, 240, false);
    auto proper = std::make_shared<TetMeshBuffer>(window.context());
    proper->bufferCells(mesh.positions, mesh.cells);
    auto whole = std::make_shared<TetMeshBuffer>(window.context());
    whole->bufferCells(mesh.positions, doubled);
    ASSERT_TRUE(proper->hasBoundary());
    ASSERT_FALSE(whole->hasBoundary());

    const Vec3 eyes[] = {{0.0f, 0.0f, 5.0f}, {3.0f, -2.0f, 1.5f}, {-1.2f, 2.4f, -2.0f}, {1.5f, 0.2f, 0.3f}};
    for (const Vec3& eye : eyes) {
        window.setData(proper);
        const Frame boundaryOnly = drawFrom(window, eye);
        window.setData(whole);
        const Frame everything = drawFrom(window, eye);
        EXPECT_GT(everything.countNot(kBackground), 1000) << "eye " << eye.x << " " << eye.y << " " << eye.z;
        const Difference d = compare(boundaryOnly, everything);
        EXPECT_LE(d.pixels, 320 * 240 / 1000) << "eye " << eye.x << " " << eye.y << " " << eye.z
                                              << ", largest difference " << d.largest;
    }

    // Inside the mesh the inner faces are what one sees, so everything is drawn.
    const Vec3 inside = Vec3(proper->getModel() * glm::vec4(1.5f * std::cos(0.8f), 1.5f * std::sin(0.8f), 0.5f, 1.0f));
    window.setData(proper);
    const Frame fromInside = drawFrom(window, inside);
    window.setData(whole);
    EXPECT_EQ(compare(fromInside, drawFrom(window, inside)).pixels, 0);
    EXPECT_GT(fromInside.countNot(kBackground), 320 * 240 / 2);
}
