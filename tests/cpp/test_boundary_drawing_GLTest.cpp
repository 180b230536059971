#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <vector>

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

// The bent block with a patch of its top side pushed down through its bottom: the cells under
// the patch are turned inside out, and the surface folds over itself there.
korvel::testing::BlockMesh pushedThrough(int n) {
    return korvel::testing::makeBlock(n, [n](int i, int j, int k) {
        const float angle = 1.6f * static_cast<float>(i) / static_cast<float>(n);
        const float r = 1.0f + static_cast<float>(j) / static_cast<float>(n);
        const bool pushed = k == n && i > 1 && i < n - 1 && j > 1 && j < n - 1;
        return Position{r * std::cos(angle), r * std::sin(angle), pushed ? -0.6f : static_cast<float>(k) / n};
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
        for (int c = 0; c < 4; ++c)
            pixel = std::max(pixel, std::abs(int(a.rgba[i + c]) - int(b.rgba[i + c])));
        d.pixels += pixel > 0 ? 1 : 0;
        d.largest = std::max(d.largest, pixel);
    }
    return d;
}

// The same mesh with so many unused points (copies of one of its own, so the fit stays) that
// the builder skips the boundary search: drawn whole from everywhere.
std::shared_ptr<TetMeshBuffer> drawnWhole(Window& window, std::vector<Position> positions,
                                          const std::vector<Cell>& cells) {
    positions.resize(8 * cells.size() + 1025, positions[1]);
    auto buffer = std::make_shared<TetMeshBuffer>(window.context());
    buffer->bufferCells(positions, cells);
    return buffer;
}

// The mesh with two cells set on one of its outside faces, their tips out in the open: that
// face then lies in three cells.
std::pair<std::vector<Position>, std::vector<Cell>> withFins(std::vector<Position> positions,
                                                             std::vector<Cell> cells) {
    std::map<std::array<std::int32_t, 3>, int> uses;
    const auto key = [](const Cell& cell, int face) {
        std::array<std::int32_t, 3> k = {cell[kTetFaces[face][0]], cell[kTetFaces[face][1]],
                                         cell[kTetFaces[face][2]]};
        std::sort(k.begin(), k.end());
        return k;
    };
    for (const Cell& cell : cells)
        for (int f = 0; f < 4; ++f) ++uses[key(cell, f)];
    for (std::size_t i = 0; i < cells.size(); ++i) {
        for (int f = 0; f < 4; ++f) {
            const Cell cell = cells[i];  // a copy: cells grows below
            if (uses[key(cell, f)] != 1) continue;
            const auto& corners = kTetFaces[static_cast<std::size_t>(f)];
            const auto at = [&](int corner) {
                const Position& p = positions[static_cast<std::size_t>(cell[corner])];
                return Vec3(p[0], p[1], p[2]);
            };
            const Vec3 centre = (at(corners[0]) + at(corners[1]) + at(corners[2])) / 3.0f;
            const Vec3 out = centre - at(6 - corners[0] - corners[1] - corners[2]);
            for (const float reach : {1.0f, 1.6f}) {
                const Vec3 tip = centre + reach * out + 0.2f * reach * (at(corners[0]) - centre);
                positions.push_back({tip.x, tip.y, tip.z});
                cells.push_back({cell[corners[0]], cell[corners[1]], cell[corners[2]],
                                 static_cast<std::int32_t>(positions.size() - 1)});
            }
            return {positions, cells};
        }
    }
    return {positions, cells};
}

}  // namespace

// Seen from outside, any mesh is drawn through its boundary alone, and looks as when every
// triangle is drawn. The pictures may differ only where the whole draw lets an inner face win
// a depth tie along an edge it shares with the boundary, decided by drawing order: a few
// pixels, never a region. A corner that is not finite takes its cells out of the picture
// (the GPU drops their triangles), which uncovers the faces of their neighbours there. A mesh
// folded over itself shows faces from inside it, and is drawn whole.
TEST(BoundaryDrawingGLTest, BoundaryAloneLooksLikeTheWholeMesh) {
    const int n = 7;
    const korvel::testing::BlockMesh mesh = bentBlock(n);
    // A point in the middle of the top side (k = n), which the first eye looks at.
    const std::size_t topMiddle = static_cast<std::size_t>((n * (n + 1) + 3) * (n + 1) + 3);
    struct Case {
        const char* what;
        std::vector<Position> positions;
        std::vector<Cell> cells;
        bool folded = false;  // faces inside come into view: drawn whole
    };
    std::vector<Cell> twice = mesh.cells;
    twice.push_back(mesh.cells[100]);
    std::vector<Cell> mixed = mesh.cells;
    for (std::size_t i = 0; i < mixed.size(); i += 2) std::swap(mixed[i][1], mixed[i][2]);
    std::vector<Position> notANumber = mesh.positions;
    notANumber[topMiddle][2] = std::numeric_limits<float>::quiet_NaN();
    std::vector<Position> infinite = mesh.positions;
    infinite[topMiddle][0] = std::numeric_limits<float>::infinity();
    const korvel::testing::BlockMesh coarse = bentBlock(2);
    std::vector<Position> ownPositions;
    std::vector<Cell> ownCells;
    for (const Cell& cell : mesh.cells) {
        Cell own{};
        for (int k = 0; k < 4; ++k) {
            own[k] = static_cast<std::int32_t>(ownPositions.size());
            ownPositions.push_back(mesh.positions[cell[k]]);
        }
        ownCells.push_back(own);
    }
    const auto [finnedPositions, finnedCells] = withFins(mesh.positions, mesh.cells);
    const korvel::testing::BlockMesh folded = pushedThrough(n);
    const Case cases[] = {
        {"a proper mesh", mesh.positions, mesh.cells},
        {"a coarse mesh, mostly outside faces", coarse.positions, coarse.cells},
        {"a face in three cells", finnedPositions, finnedCells},
        {"a cell listed twice", mesh.positions, twice},
        {"every other cell turned inside out", mesh.positions, mixed},
        {"a patch of the top pushed through the bottom", folded.positions, folded.cells, true},
        {"a point that is NaN", notANumber, mesh.cells},
        {"a point at infinity", infinite, mesh.cells},
        {"every cell with points of its own", ownPositions, ownCells},
    };

    Window window(320, 240, false);
    const Vec3 eyes[] = {{0.0f, 0.0f, 5.0f}, {3.0f, -2.0f, 1.5f}, {-1.2f, 2.4f, -2.0f}, {1.5f, 0.2f, 0.3f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto boundary = std::make_shared<TetMeshBuffer>(window.context());
        boundary->bufferCells(c.positions, c.cells);
        const auto whole = drawnWhole(window, c.positions, c.cells);
        ASSERT_EQ(boundary->hasBoundary(), !c.folded);
        ASSERT_FALSE(whole->hasBoundary());
        for (const Vec3& eye : eyes) {
            window.setData(boundary);
            const Frame boundaryOnly = drawFrom(window, eye);
            window.setData(whole);
            const Frame everything = drawFrom(window, eye);
            EXPECT_GT(everything.countNot(kBackground), 1000)
                << "eye " << eye.x << " " << eye.y << " " << eye.z;
            const Difference d = compare(boundaryOnly, everything);
            EXPECT_LE(d.pixels, 320 * 240 / 1000)
                << "eye " << eye.x << " " << eye.y << " " << eye.z << ", largest difference " << d.largest;
        }
    }

    // Inside the mesh the inner faces are what one sees, so everything is drawn.
    auto proper = std::make_shared<TetMeshBuffer>(window.context());
    proper->bufferCells(mesh.positions, mesh.cells);
    const Vec3 inside =
        Vec3(proper->getModel() * glm::vec4(1.5f * std::cos(0.8f), 1.5f * std::sin(0.8f), 0.5f, 1.0f));
    window.setData(proper);
    const Frame fromInside = drawFrom(window, inside);
    window.setData(drawnWhole(window, mesh.positions, mesh.cells));
    EXPECT_EQ(compare(fromInside, drawFrom(window, inside)).pixels, 0);
    EXPECT_GT(fromInside.countNot(kBackground), 320 * 240 / 2);
}

// A big mesh's boundary is found on a helper thread after bufferCells returns: the first frame
// waits for it, so it is drawn through the boundary and looks as the whole mesh does. Meshes
// replaced, and buffers dropped, while the search still runs leave nothing behind.
TEST(BoundaryDrawingGLTest, ABoundaryFoundAsideIsDrawnFromTheFirstFrame) {
    const korvel::testing::BlockMesh big = bentBlock(16);
    ASSERT_GE(big.cells.size(), 20000u);
    const korvel::testing::BlockMesh other = bentBlock(17);
    Window window(320, 240, false);
    {
        auto dropped = std::make_shared<TetMeshBuffer>(window.context());
        dropped->bufferCells(big.positions, big.cells);
    }
    auto buffer = std::make_shared<TetMeshBuffer>(window.context());
    buffer->bufferCells(other.positions, other.cells);
    buffer->bufferCells(big.positions, big.cells);
    window.setData(buffer);
    const Vec3 eye(3.0f, -2.0f, 1.5f);
    const Frame first = drawFrom(window, eye);
    ASSERT_TRUE(buffer->hasBoundary());
    window.setData(drawnWhole(window, big.positions, big.cells));
    const Frame everything = drawFrom(window, eye);
    EXPECT_GT(everything.countNot(kBackground), 1000);
    EXPECT_LE(compare(first, everything).pixels, 320 * 240 / 1000);
}
