#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "block_mesh.h"
#include "render/offscreen_scene.h"

using namespace korvel;
using namespace korvel::testing;

namespace {

constexpr int kWidth = 96;
constexpr int kHeight = 72;

struct Pixel {
    int r, g, b, a;
    bool operator==(const Pixel& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
};

// A frame as OffscreenScene::render reads it: top row first.
struct Picture {
    std::vector<std::uint8_t> rgba = std::vector<std::uint8_t>(kWidth * kHeight * 4);
    Pixel at(int x, int y) const {
        const std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * kWidth + x) * 4];
        return {p[0], p[1], p[2], p[3]};
    }
    int lit() const {
        int count = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) count += at(x, y) == background() ? 0 : 1;
        return count;
    }
    static Pixel background() {
        const auto channel = [](float v) { return static_cast<int>(std::lround(v * 255.0f)); };
        return {channel(look::kBackground[0]), channel(look::kBackground[1]), channel(look::kBackground[2]),
                channel(look::kBackground[3])};
    }
};

Picture render(OffscreenScene& scene) {
    Picture picture;
    scene.render(picture.rgba.data());
    return picture;
}

// A block of side 2 (corners 0..2), two cubes a side, its points and cells owned by the source.
LayerSource blockSource(ValueSource values = ValueSource::None, float value = 0.0f) {
    const BlockMesh block = makeBlock(2);
    MeshCells cells;
    cells.positions = HeldArray<Position>(block.positions);
    cells.cells = HeldArray<Cell>(block.cells);
    cells.valueSource = values;
    if (values == ValueSource::PerPoint)
        cells.values = HeldArray<float>(std::vector<float>(block.positions.size(), value));
    return LayerSource(std::move(cells));
}

LayerStyle redToBlue() {
    LayerStyle style;
    style.table = {255, 0, 0, 0, 0, 255};
    style.tableNearest = true;
    style.range = {0.0f, 1.0f};
    return style;
}

}  // namespace

// A layer added, shown and fitted from +z in parallel projection covers the middle of the frame
// and leaves its corners to the background; the framing is the sphere about the block's box.
TEST(OffscreenSceneGLTest, ALayerIsFittedDrawnAndReadBack) {
    OffscreenScene scene(kWidth, kHeight);
    EXPECT_EQ(render(scene).lit(), 0);
    const std::size_t layer = scene.addLayer();
    scene.setSource(layer, blockSource());
    scene.lookNamed("+z", Projection::Orthographic);
    const auto [centre, radius] = scene.framing();
    EXPECT_NEAR(glm::length(centre - Vec3(1.0f)), 0.0f, 1e-5f);
    EXPECT_NEAR(radius, std::sqrt(3.0f), 1e-5f);
    const Picture picture = render(scene);
    EXPECT_FALSE(picture.at(kWidth / 2, kHeight / 2) == Picture::background());
    EXPECT_EQ(picture.at(0, 0), Picture::background());
    EXPECT_EQ(picture.at(kWidth - 1, kHeight - 1), Picture::background());
    EXPECT_EQ(scene.layerCount(), 1u);
    EXPECT_GT(scene.triangleCount(), 0);
    const auto hit = scene.pick(kWidth / 2, kHeight / 2);
    ASSERT_TRUE(hit.has_value());
    EXPECT_EQ(hit->layer, layer);
    EXPECT_GE(hit->cell, 0);
    EXPECT_NEAR(hit->point.z, 2.0f, 1e-3f);  // the block's top face, seen from +z
}

// Restyling redraws the same surface in the new look; a style no layer takes is refused and the
// frame stays as it was.
TEST(OffscreenSceneGLTest, RestylingChangesTheLookAndARefusedStyleNothing) {
    OffscreenScene scene(kWidth, kHeight);
    const std::size_t layer = scene.addLayer();
    scene.setSource(layer, blockSource());
    scene.lookNamed("iso");
    LayerStyle red;
    red.surfaceColor = Vec3(1.0f, 0.0f, 0.0f);
    scene.setStyle(layer, red);
    const Picture redFrame = render(scene);
    const Pixel middle = redFrame.at(kWidth / 2, kHeight / 2);
    EXPECT_GT(middle.r, 40);
    EXPECT_EQ(middle.g, 0);
    EXPECT_EQ(middle.b, 0);
    LayerStyle refused = red;
    refused.opacity = 0.0f;
    EXPECT_THROW(scene.setStyle(layer, refused), std::invalid_argument);
    EXPECT_EQ(render(scene).rgba, redFrame.rgba);
    LayerStyle hidden = red;
    hidden.visible = false;
    scene.setStyle(layer, hidden);
    EXPECT_EQ(render(scene).lit(), 0);
}

// New values recolour the cells shown without showing anything else; values that do not fit,
// and values for a layer that shows no mesh, are refused with the frame unchanged.
TEST(OffscreenSceneGLTest, NewValuesRecolourAndValuesThatDoNotFitAreRefused) {
    OffscreenScene scene(kWidth, kHeight);
    const std::size_t layer = scene.addLayer();
    scene.setSource(layer, blockSource(ValueSource::PerPoint, 0.0f));
    scene.setStyle(layer, redToBlue());
    scene.lookNamed("iso");
    const Picture low = render(scene);
    const Pixel lowMiddle = low.at(kWidth / 2, kHeight / 2);
    EXPECT_GT(lowMiddle.r, lowMiddle.b);

    const std::size_t points = makeBlock(2).positions.size();
    scene.setValues(layer, ValueSource::PerPoint, HeldArray<float>(std::vector<float>(points, 1.0f)));
    const Picture high = render(scene);
    const Pixel highMiddle = high.at(kWidth / 2, kHeight / 2);
    EXPECT_GT(highMiddle.b, highMiddle.r);
    EXPECT_EQ(high.lit(), low.lit());

    try {
        scene.setValues(layer, ValueSource::PerPoint, HeldArray<float>(std::vector<float>(points - 1, 0.0f)));
        ADD_FAILURE() << "values one short were taken";
    } catch (const std::invalid_argument& error) {
        EXPECT_EQ(std::string(error.what()),
                  "values must have one entry per point: " + std::to_string(points) + ", not " +
                      std::to_string(points - 1));
    }
    EXPECT_EQ(render(scene).rgba, high.rgba);

    const std::size_t triangles = scene.addLayer();
    Triangles one;
    one.corners = HeldArray<Vec3>(std::vector<Vec3>{{0, 0, 3}, {1, 0, 3}, {0, 1, 3}});
    scene.setSource(triangles, LayerSource(one));
    EXPECT_THROW(scene.setValues(triangles, ValueSource::None, {}), std::invalid_argument);
    EXPECT_THROW(scene.setKeep(triangles, {}), std::invalid_argument);
    EXPECT_THROW(scene.setValues(7, ValueSource::None, {}), std::out_of_range);
}

// What is kept frames the view, unless the whole mesh is to frame it; a cut keeps the cells
// below its plane, and none brings back every cell.
TEST(OffscreenSceneGLTest, KeptCellsAndCutsFrameAsAsked) {
    OffscreenScene scene(kWidth, kHeight);
    const std::size_t layer = scene.addLayer();
    const LayerSource source = blockSource();
    const MeshCells& cells = *source.as<MeshCells>();
    scene.setSource(layer, source);
    const float whole = scene.framing().second;
    // The cells with every corner at x <= 1: half the block.
    std::vector<std::uint8_t> left(cells.cells.size());
    for (std::size_t i = 0; i < left.size(); ++i) {
        left[i] = 1;
        for (int c = 0; c < 4; ++c)
            left[i] &= cells.positions.view[cells.cells.view[i][c]][0] <= 1.0f ? 1 : 0;
    }
    scene.setKeep(layer, HeldArray<std::uint8_t>(left), false);
    EXPECT_FLOAT_EQ(scene.framing().second, whole);
    scene.setKeep(layer, HeldArray<std::uint8_t>(left), true);
    EXPECT_NEAR(scene.framing().second, std::sqrt(1.0f * 1.0f / 4.0f + 2.0f), 1e-5f);  // box 1 x 2 x 2
    EXPECT_THROW(scene.setKeep(layer, HeldArray<std::uint8_t>(std::vector<std::uint8_t>(3, 1))),
                 std::invalid_argument);
    scene.setCut(layer, std::array<Vec3, 2>{Vec3(1.0f, 0.0f, 0.0f), Vec3(1.0f, 0.0f, 0.0f)}, true);
    const float cut = scene.framing().second;
    EXPECT_LT(cut, whole);
    scene.setCut(layer, std::nullopt, true);
    EXPECT_FLOAT_EQ(scene.framing().second, whole);
}

// The scene keeps a mesh's arrays while a layer shows them (the caller may drop its source),
// and lets them go once the layer shows something else.
TEST(OffscreenSceneGLTest, AMeshsArraysLiveAsLongAsALayerShowsThem) {
    OffscreenScene scene(kWidth, kHeight);
    const std::size_t layer = scene.addLayer();
    std::weak_ptr<const void> points;
    {
        const LayerSource source = blockSource(ValueSource::PerPoint, 0.0f);
        points = source.as<MeshCells>()->positions.owner;
        scene.setSource(layer, source);
    }
    scene.setStyle(layer, redToBlue());
    scene.lookNamed("iso");
    const Picture first = render(scene);
    EXPECT_GT(first.lit(), 0);
    ASSERT_FALSE(points.expired());
    // New values leave the points and cells, and the picture's shape, as they were.
    scene.setValues(layer, ValueSource::None, {});
    EXPECT_FALSE(points.expired());
    EXPECT_EQ(render(scene).lit(), first.lit());

    Triangles one;
    one.corners = HeldArray<Vec3>(std::vector<Vec3>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    scene.setSource(layer, LayerSource(one));
    EXPECT_TRUE(points.expired());
}

// Slices show the triangles they start as, the same as those triangles alone; a search is
// taken only with the source it searched.
TEST(OffscreenSceneGLTest, EveryKindOfSourceIsShownThroughOnePath) {
    Triangles soup;
    soup.corners =
        HeldArray<Vec3>(std::vector<Vec3>{{0, 0, 1}, {2, 0, 1}, {0, 2, 1}, {2, 0, 1}, {2, 2, 1}, {0, 2, 1}});
    soup.values = HeldArray<float>(std::vector<float>{0, 0, 0, 1, 1, 1});
    Slices slices;
    slices.shown = soup;
    const BlockMesh block = makeBlock(2);
    slices.positions = HeldArray<Position>(block.positions);
    slices.cells = HeldArray<Cell>(block.cells);
    slices.planes = {{Vec3(0, 0, 1), Vec3(0, 0, 1)}};

    std::vector<std::uint8_t> pictures[2];
    int index = 0;
    for (const LayerSource& source : {LayerSource(soup), LayerSource(slices)}) {
        OffscreenScene scene(kWidth, kHeight);
        const std::size_t layer = scene.addLayer();
        scene.setSource(layer, source);
        scene.setStyle(layer, redToBlue());
        scene.lookNamed("iso");
        pictures[index++] = render(scene).rgba;
    }
    EXPECT_EQ(pictures[0], pictures[1]);

    OffscreenScene scene(kWidth, kHeight);
    const std::size_t layer = scene.addLayer();
    const LayerSource searched = blockSource();
    SourceSearch search(searched);
    EXPECT_THROW(scene.setSource(layer, blockSource(), true, &search), std::invalid_argument);
    EXPECT_THROW(scene.setSource(layer, LayerSource(soup), true, &search), std::invalid_argument);
    scene.setSource(layer, searched, true, &search);
    EXPECT_THROW(SourceSearch{LayerSource(soup)}, std::invalid_argument);
}

// A frame that cannot be written names its file and the system's reason, whether it is written
// at once or on the worker (then reported by the next call or by finish()).
TEST(OffscreenSceneGLTest, FramesThatCannotBeWrittenNameTheirFile) {
    const std::filesystem::path directory =
        std::filesystem::temp_directory_path() / ("korvel-offscreen-" + std::to_string(::getpid()));
    std::filesystem::create_directories(directory);
    const std::string missing = (directory / "no-such-folder" / "frame.png").string();
    OffscreenScene scene(kWidth, kHeight);
    scene.setSource(scene.addLayer(), blockSource());
    scene.lookNamed("iso");
    try {
        scene.writePng(missing);
        ADD_FAILURE() << "a frame was written into a folder that is not there";
    } catch (const FrameFileError& error) {
        EXPECT_EQ(error.path(), missing);
        EXPECT_EQ(error.error(), ENOENT);
    }
    const std::string written = (directory / "frame.png").string();
    scene.writePng(written);
    EXPECT_GT(std::filesystem::file_size(written), 100u);

    scene.writePngInBackground(missing);
    EXPECT_THROW(scene.finish(), FrameFileError);
    scene.writePngInBackground(missing);
    try {
        scene.writePngInBackground((directory / "next.png").string());
        ADD_FAILURE() << "the frame before was not reported";
    } catch (const FrameFileError& error) {
        EXPECT_EQ(error.path(), missing);
    }
    scene.writePngInBackground((directory / "last.png").string());
    scene.finish();
    EXPECT_TRUE(std::filesystem::exists(directory / "last.png"));
    std::filesystem::remove_all(directory);
}

// The scene's context belongs to the thread that made it: a frame asked for from another thread
// is refused with an exception, and the scene draws on as before on its own thread.
TEST(OffscreenSceneGLTest, DrawingFromAnotherThreadIsRefusedAndChangesNothing) {
    OffscreenScene scene(kWidth, kHeight);
    const std::size_t layer = scene.addLayer();
    scene.setSource(layer, blockSource(ValueSource::PerPoint, 0.0f));
    scene.setStyle(layer, redToBlue());
    scene.lookNamed("iso");
    const Picture before = render(scene);
    bool refused = false;
    std::thread other([&] {
        Picture picture;
        try {
            scene.render(picture.rgba.data());
        } catch (const std::runtime_error&) {
            refused = true;
        }
    });
    other.join();
    EXPECT_TRUE(refused);
    EXPECT_EQ(render(scene).rgba, before.rgba);
}
