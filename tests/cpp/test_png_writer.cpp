/*
 * Exercises the PNG encoder, the file writer built on it and the background frame writer by
 * reading their output back with stb_image, a decoder independent of the code under test. Pixels
 * are made with the bottom row first while decoded images come top row first, so comparisons pair
 * row y with row height - 1 - y. Tests share a fixture that gives each an empty directory, and
 * several count its entries to show that no stray file is left. The frame writer's worker is
 * observed from outside, through the process's thread count and the order of the results from
 * wait().
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#include <stb_image.h>

#include "image/frame_writer.h"
#include "image/png_writer.h"

namespace fs = std::filesystem;
using namespace korvel;

// Gives each test a directory of its own, named after the test. The entry counts hold only if
// nothing else writes there.
class PngWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("korvel-png-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an interrupted run may have left under the same name, since a leftover file
        // would upset the entry counts.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

// Either encoding, and rows given either way up: a tiny image, and a frame-sized one of flat
// patches, gradients and noise, with some of it translucent.
TEST_F(PngWriterTest, WritesTopRowFirstAndDecodesToTheSamePixels) {
    // Two sizes, two encodings and two row orders give eight passes, all writing the same
    // frame.png, so later passes also replace an existing file.
    for (const auto [width, height] : {std::pair{5, 3}, std::pair{800, 600}})
        for (const PngEncoding encoding : {PngEncoding::UpFilter, PngEncoding::Unfiltered})
            for (const RowOrder order : {RowOrder::BottomUp, RowOrder::TopDown}) {
                std::vector<std::uint8_t> bottomUp(static_cast<std::size_t>(width) * height * 4);
                std::uint32_t noise = 12345;
                for (int row = 0; row < height; ++row) {
                    for (int x = 0; x < width; ++x) {
                        std::uint8_t* p = &bottomUp[(static_cast<std::size_t>(row) * width + x) * 4];
                        // Unsigned arithmetic wraps modulo 2^32, so the sequence is the same on
                        // each run. The top byte is used because the low bits of such a generator
                        // repeat after short periods.
                        noise = noise * 1664525u + 1013904223u;
                        // The cast keeps the value modulo 256: row 4 gives 320, stored as 64.
                        p[0] = static_cast<std::uint8_t>(row * 80);
                        p[1] = static_cast<std::uint8_t>(x * 50);
                        // Patches of 40 by 30 pixels alternate between flat and noisy. The 5 by 3
                        // image lies within the first patch, so its blue is 7 throughout.
                        p[2] = (x / 40 + row / 30) % 2 ? static_cast<std::uint8_t>(noise >> 24)
                                                       : 7;  // some of it incompressible
                        // Rows 3, 10, 17 and so on take their alpha from x. The tiny image has
                        // rows 0 to 2 only and stays opaque.
                        p[3] = row % 7 == 3 ? static_cast<std::uint8_t>(x) : 255;
                    }
                }
                // bottomUp stays untouched as the reference, and only this copy is turned over for
                // the top-down case, so both orders must decode to the same picture.
                std::vector<std::uint8_t> given = bottomUp;
                const std::size_t line = static_cast<std::size_t>(width) * 4;
                if (order == RowOrder::TopDown) {
                    for (int row = 0; row < height; ++row) {
                        std::memcpy(&given[static_cast<std::size_t>(height - 1 - row) * line],
                                    &bottomUp[static_cast<std::size_t>(row) * line], line);
                    }
                }
                const std::string path = (dir / "frame.png").string();
                ASSERT_TRUE(writePng(path, width, height, given.data(), order, {}, encoding));
                std::ifstream file(path, std::ios::binary);
                // The file must hold exactly the bytes the in-memory encoder returns for the same
                // arguments.
                EXPECT_EQ(std::vector<std::uint8_t>(std::istreambuf_iterator<char>(file), {}),
                          encodePng(width, height, given.data(), order, {}, encoding));
                int w = 0, h = 0, n = 0;
                unsigned char* decoded = stbi_load(path.c_str(), &w, &h, &n, 4);
                ASSERT_NE(decoded, nullptr) << width << "x" << height << ": " << stbi_failure_reason();
                EXPECT_EQ(w, width);
                EXPECT_EQ(h, height);
                // Bad rows are counted and checked once, so a broken image gives one message
                // instead of hundreds.
                int wrongRows = 0;
                for (int y = 0; y < height; ++y) {
                    const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
                    // With height 3, decoded row 0 is compared with bottomUp row 2, the top of the
                    // picture.
                    const std::uint8_t* want = &bottomUp[static_cast<std::size_t>(height - 1 - y) * rowBytes];
                    wrongRows +=
                        std::memcmp(&decoded[static_cast<std::size_t>(y) * rowBytes], want, rowBytes) != 0;
                }
                EXPECT_EQ(wrongRows, 0) << width << "x" << height << " encoding "
                                        << static_cast<int>(encoding) << " order " << static_cast<int>(order);
                stbi_image_free(decoded);
                EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
            }
}

// Three paths that cannot be opened: a parent that does not exist, a parent that is a plain file,
// and a name of 300 characters, beyond the 255 bytes common file systems allow. The one entry left
// at the end is plain-file itself.
TEST_F(PngWriterTest, FailureLeavesNoFileBehind) {
    std::vector<std::uint8_t> pixels(4 * 4 * 4, 128);
    EXPECT_FALSE(writePng((dir / "missing" / "frame.png").string(), 4, 4, pixels.data()));
    // The temporary stream closes at the end of the statement, so the file is on disk before the
    // next write tries to use it as a folder.
    std::ofstream(dir / "plain-file") << "x";
    EXPECT_FALSE(writePng((dir / "plain-file" / "frame.png").string(), 4, 4, pixels.data()));
    EXPECT_FALSE(writePng((dir / std::string(300, 'x')).string(), 4, 4, pixels.data()));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

// The old content is not a PNG, so a successful decode shows that it was replaced and not appended
// to.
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

// Linux lists one entry per thread of the process under /proc/self/task.
int threadsInProcess() {
    return static_cast<int>(
        std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}

// A joined thread has finished, but the kernel may list it under /proc/self/task for a moment
// longer, until it is reaped: the count is read again until it falls to `expected` or a few
// seconds have passed.
int threadsOnceReaped(int expected) {
    int count = threadsInProcess();
    // At most 500 waits of 10 ms, about 5 seconds. The last count is returned even if it never
    // fell, so the caller's expectation fails instead of the test hanging.
    for (int tries = 0; count > expected && tries < 500; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        count = threadsInProcess();
    }
    return count;
}

// The same seed gives the same image, and different seeds keep frames distinguishable if they were
// written under each other's names. Alpha is noise too.
std::vector<std::uint8_t> noiseImage(int width, int height, std::uint32_t seed) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
    for (std::uint8_t& byte : pixels) {
        seed = seed * 1664525u + 1013904223u;
        byte = static_cast<std::uint8_t>(seed >> 24);
    }
    return pixels;
}

// Compares all four channels and turns the rows over, as the decoded image starts at the top.
bool decodesTo(const fs::path& path, int width, int height, const std::vector<std::uint8_t>& bottomUp) {
    int w = 0, h = 0, n = 0;
    unsigned char* decoded = stbi_load(path.string().c_str(), &w, &h, &n, 4);
    if (decoded == nullptr || w != width || h != height) {
        // Reached with a null pointer too when decoding failed; stb_image releases with free(),
        // which accepts null.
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
            // Reports the frame before this one: the first call has nothing to report and gives
            // true, and the call at i = 3 tells of frame 2.
            results.push_back(writer.wait());
            writer.write((dir / ("frame-" + std::to_string(i) + ".png")).string(), 64, 48, images[i].data());
        }
        results.push_back(writer.wait());
        results.push_back(writer.wait());
        // Index 3 is the failure of frame 2, index 4 the success of frame 3, and index 5 shows
        // that a further wait() with nothing pending gives true.
        EXPECT_EQ(results, (std::vector<bool>{true, true, true, false, true, true}));
        threadsWhileWriting = threadsInProcess();
    }
    // (A sanitizer's runtime may start a thread of its own alongside the first one.)
    EXPECT_GT(threadsWhileWriting, threadsBefore);
    // Compared with the count while writing, not with threadsBefore, because a sanitizer's extra
    // thread would outlive the worker.
    EXPECT_EQ(threadsOnceReaped(threadsWhileWriting - 1), threadsWhileWriting - 1);
    for (const std::size_t i : {0u, 1u, 3u}) {
        EXPECT_TRUE(decodesTo(dir / ("frame-" + std::to_string(i) + ".png"), 64, 48, images[i])) << i;
    }
    // Three frames and the directory that blocked frame-2.png.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 4);  // no partial files
}

// Dropped with a frame in hand, the writer still writes it before it goes.
TEST_F(PngWriterTest, FrameWriterFinishesTheFrameInHand) {
    // Declared outside the block so that the pixels outlive the writer, which may still be reading
    // them while it is destroyed.
    const std::vector<std::uint8_t> image = noiseImage(800, 600, 7);
    {
        FrameWriter writer;
        writer.write((dir / "last.png").string(), 800, 600, image.data());
    }
    EXPECT_TRUE(decodesTo(dir / "last.png", 800, 600, image));
}

namespace {

std::uint32_t bigEndian(const std::uint8_t* p) {
    // Each byte is widened before its shift; as a plain int, a first byte of 128 or more would not
    // fit when shifted by 24.
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// A standard CRC-32 (the one PNG chunks carry), bit by bit: independent of the writer's own.
std::uint32_t crc32(const std::uint8_t* data, std::size_t length) {
    std::uint32_t crc = 0xffffffffu;
    for (std::size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        // The subtraction makes a mask, all ones when the low bit is set and zero otherwise, so
        // the polynomial is applied without a branch.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

}  // namespace

TEST_F(PngWriterTest, TextGoesInChunksAfterTheHeaderAndThePixelsStayTheSame) {
    for (const PngEncoding encoding : {PngEncoding::UpFilter, PngEncoding::Unfiltered}) {
        SCOPED_TRACE(static_cast<int>(encoding));
        // Two rows of two pixels, the bottom one first. The pixel with alpha 0 has a colour as
        // well, which must survive encoding.
        const std::vector<std::uint8_t> pixels = {10, 20, 30, 255, 40, 50, 60, 128,
                                                  70, 80, 90, 0,   1,  2,  3,  4};
        const PngText text = {{"Software", "korvel 1.0"}, {"korvel:camera", "{\"up\": [0, 0, 1]}\n"}};
        const std::vector<std::uint8_t> plain =
            encodePng(2, 2, pixels.data(), RowOrder::BottomUp, {}, encoding);
        const std::vector<std::uint8_t> png =
            encodePng(2, 2, pixels.data(), RowOrder::BottomUp, text, encoding);
        // The chunks in order, each with its CRC over its type and data.
        std::vector<std::pair<std::string, std::string>> chunks;
        // Starts past the 8-byte PNG signature. A chunk is 4 bytes of length, 4 of type, the data
        // and 4 of CRC, hence 12 plus the length.
        for (std::size_t at = 8; at + 12 <= png.size();) {
            const std::uint32_t length = bigEndian(&png[at]);
            ASSERT_LE(at + 12 + length, png.size());
            // The length field counts the data only, while the CRC also covers the 4 type bytes
            // before it.
            EXPECT_EQ(bigEndian(&png[at + 8 + length]), crc32(&png[at + 4], length + 4));
            chunks.emplace_back(std::string(png.begin() + at + 4, png.begin() + at + 8),
                                std::string(png.begin() + at + 8, png.begin() + at + 8 + length));
            at += 12 + length;
        }
        ASSERT_GE(chunks.size(), 4u);
        EXPECT_EQ(chunks[0].first, "IHDR");
        // The length is passed because the string holds a zero byte between keyword and text: 8 +
        // 1 + 10 = 19.
        EXPECT_EQ(chunks[1], std::make_pair(std::string("tEXt"), std::string("Software\0korvel 1.0", 19)));
        EXPECT_EQ(chunks[2].second, std::string("korvel:camera\0{\"up\": [0, 0, 1]}\n", 32));
        EXPECT_EQ(chunks.back().first, "IEND");
        // The text adds its two chunks and nothing else: 24 bytes of framing and 19 + 32 of data,
        // 75 in all.
        EXPECT_EQ(png.size(), plain.size() + 12 * 2 + 19 + 32);

        int width = 0, height = 0, channels = 0;
        stbi_uc* decoded =
            stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &width, &height, &channels, 4);
        ASSERT_NE(decoded, nullptr);
        stbi_uc* reference = stbi_load_from_memory(plain.data(), static_cast<int>(plain.size()), &width,
                                                   &height, &channels, 4);
        EXPECT_EQ(std::memcmp(decoded, reference, 16), 0);
        // Top row first: the pixels given bottom row first, turned over.
        EXPECT_EQ(std::memcmp(decoded, pixels.data() + 8, 8), 0);
        EXPECT_EQ(std::memcmp(decoded + 8, pixels.data(), 8), 0);
        stbi_image_free(decoded);
        stbi_image_free(reference);

        // Written to a file, the same bytes.
        ASSERT_TRUE(
            writePng((dir / "t.png").string(), 2, 2, pixels.data(), RowOrder::BottomUp, text, encoding));
        std::ifstream file(dir / "t.png", std::ios::binary);
        EXPECT_EQ(std::vector<std::uint8_t>(std::istreambuf_iterator<char>(file), {}), png);
    }

    // In turn: an empty keyword, one of 80 characters where PNG allows 79, a leading space, a
    // double space, a zero byte in the text, and text outside ASCII.
    for (const PngText& bad :
         {PngText{{"", "x"}}, PngText{{std::string(80, 'k'), "x"}}, PngText{{" k", "x"}},
          PngText{{"a  b", "x"}}, PngText{{"k", std::string("a\0b", 3)}}, PngText{{"k", "caf\xc3\xa9"}}}) {
        EXPECT_THROW(checkPngText(bad), std::invalid_argument) << bad[0].first;
    }
    // A line feed within the text is accepted.
    EXPECT_NO_THROW(checkPngText({{"Software", "korvel 1.0"}, {"korvel:camera", "{\"up\": [0, 0, 1]}\n"}}));
}
