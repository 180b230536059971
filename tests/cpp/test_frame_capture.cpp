/*
 * Checks the way from captured pixels to PNG files: when a frame is due, what its file is called,
 * how writePng stores it, and how FrameWriter does so on a worker thread. Pixels go in bottom row
 * first, while stb_image returns the top row first, so the comparisons flip the rows. The file
 * tests each work in a directory of their own, and several count its entries to catch partial
 * files left behind.
 */
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#include <stb_image.h>

#include "viewer/frame_capture.h"
#include "viewer/frame_writer.h"
#include "viewer/png_writer.h"

namespace fs = std::filesystem;
using namespace korvel;

TEST(FrameCapture, PacingAtThirtyPerSecond) {
    // The arguments are the current time, the time of the last capture and the rate. At 30 a
    // second the interval is 0.0333 s, so 0.03 is too early and 0.034 is due.
    EXPECT_FALSE(captureDue(10.0f, 10.0f, 30));
    EXPECT_FALSE(captureDue(10.03f, 10.0f, 30));
    EXPECT_TRUE(captureDue(10.034f, 10.0f, 30));
    EXPECT_TRUE(captureDue(1.0f, 0.0f, 1));  // exactly the interval captures
    EXPECT_FALSE(captureDue(0.999f, 0.0f, 1));
}

TEST(FrameCapture, FileNamesAlwaysInsertASlash) {
    EXPECT_EQ(frameFileName(".", 0), "./output-frame-0.png");
    // A doubled slash inside a POSIX path names the same place as a single one, so a directory
    // given with its own slash still works.
    EXPECT_EQ(frameFileName("out/", 12), "out//output-frame-12.png");
    EXPECT_EQ(frameFileName("/tmp/a b", 345), "/tmp/a b/output-frame-345.png");
}

class PngWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("korvel-png-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                           "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // The same seed and test name give the same path again, so leftovers of a run that stopped
        // before TearDown are cleared first.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

// A tiny image is compressed in one piece; a frame-sized one in two, on two threads.
TEST_F(PngWriterTest, WritesTopRowFirstAndDecodesToTheSamePixels) {
    for (const auto [width, height] : {std::pair{5, 3}, std::pair{800, 600}}) {
        std::vector<std::uint8_t> bottomUp(static_cast<std::size_t>(width) * height * 4);
        std::uint32_t noise = 12345;
        for (int row = 0; row < height; ++row) {
            for (int x = 0; x < width; ++x) {
                std::uint8_t* p = &bottomUp[(static_cast<std::size_t>(row) * width + x) * 4];
                // Unsigned overflow wraps by definition. The top byte is the one used below, since
                // the low bits of this kind of generator repeat after short cycles.
                noise = noise * 1664525u + 1013904223u;
                // The three rows of the small image get 0, 80 and 160, so an upside-down result
                // cannot match. In the large one the cast wraps: row 4 gives 320 - 256 = 64.
                p[0] = static_cast<std::uint8_t>(row * 80);
                p[1] = static_cast<std::uint8_t>(x * 50);
                p[2] = (x / 40 + row / 30) % 2 ? static_cast<std::uint8_t>(noise >> 24) : 7;  // some of it incompressible
                p[3] = 255;
            }
        }
        const std::string path = (dir / "frame.png").string();
        ASSERT_TRUE(writePng(path, width, height, bottomUp.data()));
        int w = 0, h = 0, n = 0;
        unsigned char* decoded = stbi_load(path.c_str(), &w, &h, &n, 4);
        ASSERT_NE(decoded, nullptr) << width << "x" << height << ": " << stbi_failure_reason();
        EXPECT_EQ(w, width);
        EXPECT_EQ(h, height);
        int wrongRows = 0;
        for (int y = 0; y < height; ++y) {
            const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
            // With a height of 3, decoded row 0 must equal input row 2.
            const std::uint8_t* want = &bottomUp[static_cast<std::size_t>(height - 1 - y) * rowBytes];
            wrongRows += std::memcmp(&decoded[static_cast<std::size_t>(y) * rowBytes], want, rowBytes) != 0;
        }
        EXPECT_EQ(wrongRows, 0) << width << "x" << height;
        stbi_image_free(decoded);
        // Both sizes are written to the same path, so a single entry means that the second
        // replaced the first and no temporary file stayed.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    }
}

TEST_F(PngWriterTest, FailureLeavesNoFileBehind) {
    std::vector<std::uint8_t> pixels(4 * 4 * 4, 128);
    // Three ways to fail: a parent directory that does not exist, a parent that is a regular file,
    // and a name of 300 characters, more than the 255 bytes common file systems allow.
    EXPECT_FALSE(writePng((dir / "missing" / "frame.png").string(), 4, 4, pixels.data()));
    std::ofstream(dir / "plain-file") << "x";
    EXPECT_FALSE(writePng((dir / "plain-file" / "frame.png").string(), 4, 4, pixels.data()));
    EXPECT_FALSE(writePng((dir / std::string(300, 'x')).string(), 4, 4, pixels.data()));
    // The one entry is plain-file itself.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(PngWriterTest, ReplacesAnExistingFile) {
    const std::string path = (dir / "frame.png").string();
    std::ofstream(path) << "old";
    std::vector<std::uint8_t> pixels(2 * 2 * 4, 200);
    ASSERT_TRUE(writePng(path, 2, 2, pixels.data()));
    int w = 0, h = 0, n = 0;
    unsigned char* decoded = stbi_load(path.c_str(), &w, &h, &n, 4);
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(decoded[0], 200);
    stbi_image_free(decoded);
}

namespace {

int threadsInProcess() {
    // Linux keeps one entry in this directory for each thread of the process.
    return static_cast<int>(std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}

// A given seed gives the same image again, and the tests use different seeds per frame so that
// pixels written to the wrong file are noticed.
std::vector<std::uint8_t> noiseImage(int width, int height, std::uint32_t seed) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
    for (std::uint8_t& byte : pixels) {
        seed = seed * 1664525u + 1013904223u;
        byte = static_cast<std::uint8_t>(seed >> 24);
    }
    return pixels;
}

bool decodesTo(const fs::path& path, int width, int height, const std::vector<std::uint8_t>& bottomUp) {
    int w = 0, h = 0, n = 0;
    unsigned char* decoded = stbi_load(path.string().c_str(), &w, &h, &n, 4);
    // The size is checked before any row is compared, which keeps memcmp inside both buffers.
    // Freeing a null result is harmless, as free accepts null.
    if (decoded == nullptr || w != width || h != height) {
        stbi_image_free(decoded);
        return false;
    }
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
    bool same = true;
    for (int y = 0; y < height; ++y) {
        same &= std::memcmp(&decoded[y * rowBytes], &bottomUp[(height - 1 - y) * rowBytes], rowBytes) == 0;
    }
    stbi_image_free(decoded);
    return same;
}

}  // namespace

// Each frame is written from the caller's pixels, which it keeps until the next wait(); a
// failure is told by the next wait() only, once; the worker is gone with the writer.
TEST_F(PngWriterTest, FrameWriterWritesEachFrameWholeAndReportsAFailureOnce) {
    const int threadsBefore = threadsInProcess();
    int threadsWhileWriting = 0;
    std::vector<std::vector<std::uint8_t>> images;
    for (std::uint32_t i = 0; i < 4; ++i) images.push_back(noiseImage(64, 48, i + 1));
    fs::create_directory(dir / "frame-2.png");  // a directory where the third frame goes
    {
        FrameWriter writer;
        std::vector<bool> results;
        for (std::size_t i = 0; i < images.size(); ++i) {
            results.push_back(writer.wait());
            writer.write((dir / ("frame-" + std::to_string(i) + ".png")).string(), 64, 48, images[i].data());
        }
        results.push_back(writer.wait());
        results.push_back(writer.wait());
        // Each result tells about the write before it. The first wait has nothing to report and
        // gives true, frames 0 and 1 succeed, frame 2 fails, frame 3 succeeds, and the last wait
        // again has nothing to report.
        EXPECT_EQ(results, (std::vector<bool>{true, true, true, false, true, true}));
        // No frame is in hand now, but the writer still exists, so its worker is counted.
        threadsWhileWriting = threadsInProcess();
    }
    // (A sanitizer's runtime may start a thread of its own alongside the first one.)
    EXPECT_GT(threadsWhileWriting, threadsBefore);
    // Leaving the block destroyed the writer, and exactly one thread went with it.
    EXPECT_EQ(threadsInProcess(), threadsWhileWriting - 1);
    for (const std::size_t i : {0u, 1u, 3u}) {
        EXPECT_TRUE(decodesTo(dir / ("frame-" + std::to_string(i) + ".png"), 64, 48, images[i])) << i;
    }
    // Three image files and the directory frame-2.png.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 4);  // no partial files
}

// Dropped with a frame in hand, the writer still writes it before it goes.
TEST_F(PngWriterTest, FrameWriterFinishesTheFrameInHand) {
    // Declared outside the block so that the pixels outlive the writer, which may still be reading
    // them in its destructor. No wait() is called, so finishing the file is left to that
    // destructor.
    const std::vector<std::uint8_t> image = noiseImage(800, 600, 7);
    {
        FrameWriter writer;
        writer.write((dir / "last.png").string(), 800, 600, image.data());
    }
    EXPECT_TRUE(decodesTo(dir / "last.png", 800, 600, image));
}
