#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "block_mesh.h"
#include "render/layer_source.h"

using namespace korvel;
using namespace korvel::testing;

namespace {

// Sets positions and cells and leaves the value source, values and masks at their defaults, so a
// case has to fill in just the array it wants to misfit.
MeshCells blockCells(const BlockMesh& block) {
    MeshCells cells;
    cells.positions = HeldArray<Position>(block.positions);
    cells.cells = HeldArray<Cell>(block.cells);
    return cells;
}

// Three corners make one triangle; values and cells stay at their defaults. The cases below count
// on those numbers: 3 values and 1 cell would fit.
Triangles oneTriangle() {
    Triangles triangles;
    triangles.corners = HeldArray<Vec3>(std::vector<Vec3>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    return triangles;
}

// The message of the std::invalid_argument that making the source throws, or "" for none.
std::string refusal(const std::function<void()>& make) {
    // Another type of exception is not caught here and so fails the calling test instead of
    // passing for a message.
    try {
        make();
    } catch (const std::invalid_argument& error) {
        return error.what();
    }
    return "";
}

}  // namespace

// Every kind of source checks its arrays against each other when it is made, and names the one
// that does not fit; a source that fits is taken as it is.
TEST(LayerSourceTest, ArraysThatDoNotFitAreRefusedByName) {
    const BlockMesh block = makeBlock(1);  // 8 points, 6 cells
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        std::function<void()> make;
        std::string message;
    };
    // The lambdas hold block and nan by reference and run in the loop below, while both are alive.
    // Each builds its source inside the call, so the throw lands in refusal.
    const std::vector<Case> cases = {
        {"values per point",
         [&] {
             MeshCells cells = blockCells(block);
             cells.valueSource = ValueSource::PerPoint;
             // Six is the number of cells, so a check that ignored the value source would let this
             // length through.
             cells.values = HeldArray<float>(std::vector<float>(6));
             LayerSource{std::move(cells)};
         },
         "values must have one entry per point: 8, not 6"},
        {"values per cell",
         [&] {
             MeshCells cells = blockCells(block);
             cells.valueSource = ValueSource::PerCell;
             cells.values = HeldArray<float>(std::vector<float>(8));
             LayerSource{std::move(cells)};
         },
         "values must have one entry per cell: 6, not 8"},
        {"values missing",
         [&] {
             MeshCells cells = blockCells(block);
             cells.valueSource = ValueSource::PerCell;
             LayerSource{std::move(cells)};
         },
         "values must have one entry per cell: 6, not 0"},
        {"mask",
         [&] {
             MeshCells cells = blockCells(block);
             cells.keep = HeldArray<std::uint8_t>(std::vector<std::uint8_t>(5, 1));
             LayerSource{std::move(cells)};
         },
         "a mask has one entry per cell: 6"},
        {"edge mask",
         [&] {
             MeshCells cells = blockCells(block);
             cells.edgeMasks = HeldArray<std::uint8_t>(std::vector<std::uint8_t>(7, 63));
             LayerSource{std::move(cells)};
         },
         "an edge mask has one entry per cell: 6"},
        {"corners",
         [&] {
             Triangles triangles = oneTriangle();
             triangles.corners = HeldArray<Vec3>(std::vector<Vec3>(4));
             LayerSource{std::move(triangles)};
         },
         "triangle corners have shape (3T, 3): 4 is not a multiple of 3"},
        {"triangle values",
         [&] {
             Triangles triangles = oneTriangle();
             triangles.values = HeldArray<float>(std::vector<float>{0.0f});
             LayerSource{std::move(triangles)};
         },
         "triangle values have one entry per corner: 3"},
        {"triangle cells",
         [&] {
             Triangles triangles = oneTriangle();
             triangles.cells = HeldArray<std::uint32_t>(std::vector<std::uint32_t>{0, 1});
             LayerSource{std::move(triangles)};
         },
         "triangle cells have one entry per triangle: 1"},
        {"slice values",
         [&] {
             Slices slices;
             slices.shown = oneTriangle();
             slices.positions = HeldArray<Position>(block.positions);
             slices.cells = HeldArray<Cell>(block.cells);
             // Eight fits the points; perCell makes the 6 cells the measure.
             slices.values = HeldArray<float>(std::vector<float>(8));
             slices.perCell = true;
             LayerSource{std::move(slices)};
         },
         "values must have one entry per cell: 6, not 8"},
        {"slice normal",
         [&] {
             Slices slices;
             slices.shown = oneTriangle();
             // The origin is finite here, so the zero normal alone must cause the refusal; the
             // next case turns that round with a usable normal and a NaN origin.
             slices.planes = {{Vec3(0.5f), Vec3(0.0f)}};
             LayerSource{std::move(slices)};
         },
         "a slice's plane must be finite, with a normal that is not zero"},
        {"slice origin",
         [&] {
             Slices slices;
             slices.shown = oneTriangle();
             slices.planes = {{Vec3(nan, 0.0f, 0.0f), Vec3(1.0f, 0.0f, 0.0f)}};
             LayerSource{std::move(slices)};
         },
         "a slice's plane must be finite, with a normal that is not zero"},
        {"fitting mesh", [&] { LayerSource{blockCells(block)}; }, ""},
        {"plain triangles", [&] { LayerSource{oneTriangle()}; }, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(refusal(c.make), c.message) << c.name;
}

// Values that are not asked for are not read, whatever their length.
TEST(LayerSourceTest, ValuesWithoutAValueSourceAreDropped) {
    const BlockMesh block = makeBlock(1);
    MeshCells cells = blockCells(block);
    // Three fits neither the 8 points nor the 6 cells, so the constructor would throw if it
    // measured this array.
    cells.values = HeldArray<float>(std::vector<float>(3));
    const LayerSource source(std::move(cells));
    EXPECT_TRUE(source.as<MeshCells>()->values.empty());
    EXPECT_EQ(source.as<Triangles>(), nullptr);
}

// A source and its copies share the arrays, which live until the last of them is gone.
TEST(LayerSourceTest, CopiesShareTheArraysUntilTheLastIsGone) {
    const BlockMesh block = makeBlock(2);
    // A weak pointer watches the owner without keeping it alive, so expired() tells when the last
    // source has let go.
    std::weak_ptr<const void> points;
    std::optional<LayerSource> copy;
    {
        const LayerSource source(blockCells(block));
        points = source.as<MeshCells>()->positions.owner;
        copy = source;
        EXPECT_EQ(copy->as<MeshCells>()->positions.data(), source.as<MeshCells>()->positions.data());
    }
    ASSERT_FALSE(points.expired());
    // Point 26 is the last of 3 * 3 * 3, the corner (2, 2, 2), read after the first source is
    // gone.
    EXPECT_EQ(copy->as<MeshCells>()->positions.view[26][0], 2.0f);
    copy.reset();
    EXPECT_TRUE(points.expired());
}

TEST(LayerSourceTest, StylesOutsideWhatALayerDrawsAreRefused) {
    // NaN is listed because it compares false with both ends of a range: a test for values too low
    // or too high would miss it.
    for (const float opacity : {0.0f, -0.5f, 1.5f, std::numeric_limits<float>::quiet_NaN()}) {
        LayerStyle style;
        style.opacity = opacity;
        EXPECT_THROW(checkStyle(style), std::invalid_argument) << opacity;
    }
    LayerStyle torn;
    // Four entries do not divide into threes; the table accepted below has six.
    torn.table = {255, 0, 0, 255};
    EXPECT_THROW(checkStyle(torn), std::invalid_argument);
    LayerStyle fine;
    fine.opacity = 0.2f;
    fine.table = {255, 0, 0, 0, 0, 255};
    EXPECT_NO_THROW(checkStyle(fine));
}
