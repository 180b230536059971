/*
 * Builds legacy VTK files in memory and checks what readLegacyVtk makes of them: the right numbers
 * from a whole file, a refusal or undamaged data from a shortened one, and the handling of single
 * odd entries. binaryFile writes the sections with contents that follow from the index, so a test
 * can work out what an entry should be. The reader gets the bytes through CutWhileRead, whose cut
 * equals the file's size where nothing is to be missing. Two tests overwrite one number in place,
 * found by searching for the next section's heading.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "formats/legacy_vtk.h"

namespace {

using korvel::formats::ByteSource;
using korvel::formats::LegacyGrid;
using korvel::formats::readLegacyVtk;

// Appends the bytes of value from last to first, which gives big-endian order on a little-endian
// machine. There std::int32_t{10} lies in memory as 0a 00 00 00 and is written as 00 00 00 0a.
template <typename T>
void putBigEndian(std::vector<std::uint8_t>& out, T value) {
    std::uint8_t bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    for (std::size_t k = sizeof(T); k > 0; --k) out.push_back(bytes[k - 1]);
}

void putText(std::vector<std::uint8_t>& out, const std::string& text) {
    out.insert(out.end(), text.begin(), text.end());
}

// A binary file of version 5.1 whose arrays are long enough to be read on two threads and in
// many windows: `cells` tetrahedra on points 0, 1, 2, ... (ids up to `points`), a point field.
std::vector<std::uint8_t> binaryFile(std::size_t points, std::size_t cells) {
    std::vector<std::uint8_t> out;
    putText(out, "# vtk DataFile Version 5.1\nmade by a test\nBINARY\nDATASET UNSTRUCTURED_GRID\n");
    putText(out, "POINTS " + std::to_string(points) + " double\n");
    for (std::size_t i = 0; i < points * 3; ++i) putBigEndian(out, 0.5 * static_cast<double>(i));
    // The first count is of offsets, one more than the cells; the second is of ids, four to a
    // cell. For 300000 cells the line reads CELLS 300001 1200000.
    putText(out, "\nCELLS " + std::to_string(cells + 1) + " " + std::to_string(4 * cells) + "\n");
    putText(out, "OFFSETS vtktypeint64\n");
    for (std::size_t c = 0; c <= cells; ++c) putBigEndian(out, static_cast<std::int64_t>(4 * c));
    putText(out, "\nCONNECTIVITY vtktypeint64\n");
    for (std::size_t i = 0; i < 4 * cells; ++i) putBigEndian(out, static_cast<std::int64_t>(i % points));
    putText(out, "\nCELL_TYPES " + std::to_string(cells) + "\n");
    // 10 is VTK's number for a tetrahedron, written here as four bytes.
    for (std::size_t c = 0; c < cells; ++c) putBigEndian(out, std::int32_t{10});
    putText(out, "\nPOINT_DATA " + std::to_string(points) + "\nSCALARS T float 1\nLOOKUP_TABLE default\n");
    for (std::size_t i = 0; i < points; ++i) putBigEndian(out, static_cast<float>(i));
    putText(out, "\n");
    return out;
}

// A file whose size was taken before it was cut: reads end at the cut.
class CutWhileRead final : public ByteSource {
public:
    // Keeps a reference to the bytes, so the vector must outlive the source.
    CutWhileRead(const std::vector<std::uint8_t>& bytes, std::size_t cut) : m_bytes(bytes), m_cut(cut) {}
    std::uint64_t size() const override { return m_bytes.size(); }
    std::size_t read(std::uint64_t offset, std::size_t count, std::uint8_t* out) const override {
        // Leaving here also keeps m_cut - offset below from wrapping round, as both are unsigned.
        if (offset >= m_cut) return 0;
        const std::size_t n = std::min<std::size_t>(count, m_cut - offset);
        std::memcpy(out, m_bytes.data() + offset, n);
        return n;
    }

private:
    const std::vector<std::uint8_t>& m_bytes;
    std::size_t m_cut;
};

TEST(LegacyVtk, BinaryArraysReadOnTwoThreadsAreTheFilesNumbers) {
    const std::size_t points = 100000;
    const std::size_t cells = 300000;  // 1.2 million ids: two threads, many windows each
    const std::vector<std::uint8_t> file = binaryFile(points, cells);
    const LegacyGrid grid = readLegacyVtk(CutWhileRead(file, file.size()));
    ASSERT_EQ(grid.points.dtype, "f8");
    ASSERT_EQ(grid.points.bytes.size(), points * 3 * sizeof(double));
    // The reader is expected to hand out the numbers in the machine's own byte order, so they can
    // be read in place as doubles.
    const auto* xyz = reinterpret_cast<const double*>(grid.points.bytes.data());
    for (std::size_t i = 0; i < points * 3; ++i) ASSERT_EQ(xyz[i], 0.5 * static_cast<double>(i)) << i;
    ASSERT_EQ(grid.offsets.size(), cells + 1);
    for (std::size_t c = 0; c <= cells; ++c)
        ASSERT_EQ(grid.offsets[c], static_cast<std::int64_t>(4 * c)) << c;
    // Every id fits 32 bits: narrowed as they are read.
    ASSERT_TRUE(grid.connectivity.empty());
    ASSERT_EQ(grid.connectivity32.size(), 4 * cells);
    for (std::size_t i = 0; i < 4 * cells; ++i)
        ASSERT_EQ(grid.connectivity32[i], static_cast<std::int32_t>(i % points)) << i;
    ASSERT_EQ(grid.types.size(), cells);
    EXPECT_TRUE(std::all_of(grid.types.begin(), grid.types.end(), [](std::uint8_t t) { return t == 10; }));
    ASSERT_EQ(grid.arrays.size(), 1u);
    const auto* values = reinterpret_cast<const float*>(grid.arrays[0].values.bytes.data());
    for (std::size_t i = 0; i < points; ++i) ASSERT_EQ(values[i], static_cast<float>(i)) << i;
}

TEST(LegacyVtk, AFileCutWhileReadIsRefusedOrReadWhole) {
    const std::size_t points = 100000;
    const std::size_t cells = 300000;
    const std::vector<std::uint8_t> file = binaryFile(points, cells);
    // Cuts all over, and about the ends of each section's data.
    std::vector<std::size_t> cuts;
    // Step through the file in 97ths, starting at 0, where the size is still reported in full but
    // no byte can be read.
    for (std::size_t cut = 0; cut < file.size(); cut += file.size() / 97) cuts.push_back(cut);
    for (const std::string section :
         {"\nCELLS", "\nOFFSETS", "\nCONNECTIVITY", "\nCELL_TYPES", "\nPOINT_DATA", "\nSCALARS"}) {
        const auto at = static_cast<std::size_t>(
            std::search(file.begin(), file.end(), section.begin(), section.end()) - file.begin());
        ASSERT_LT(at, file.size()) << section;
        // A cut of at - 2 takes the last two bytes before the newline, a cut of at leaves the
        // earlier part whole, and at + 2 keeps the newline and one letter of the heading.
        for (std::size_t cut = at - 2; cut <= at + 2; ++cut) cuts.push_back(cut);
    }
    for (std::size_t cut = file.size() - 3; cut <= file.size(); ++cut) cuts.push_back(cut);
    for (const std::size_t cut : cuts) {
        // Either outcome passes: one of the two exceptions, or a grid in which whatever was filled
        // in is complete and right. Another type of exception fails the test.
        try {
            const LegacyGrid grid = readLegacyVtk(CutWhileRead(file, cut));
            // Cut between sections: what the grid holds is the file's.
            ASSERT_EQ(grid.points.bytes.size(), points * 3 * sizeof(double)) << cut;
            const auto* xyz = reinterpret_cast<const double*>(grid.points.bytes.data());
            for (std::size_t i = 0; i < points * 3; ++i)
                ASSERT_EQ(xyz[i], 0.5 * static_cast<double>(i)) << cut;
            ASSERT_TRUE(grid.types.empty() || grid.types.size() == cells) << cut;
            for (const std::uint8_t type : grid.types) ASSERT_EQ(type, 10) << cut;
            for (const auto& array : grid.arrays) {
                ASSERT_EQ(array.values.bytes.size(), points * sizeof(float)) << cut;
                const auto* values = reinterpret_cast<const float*>(array.values.bytes.data());
                for (std::size_t i = 0; i < points; ++i) ASSERT_EQ(values[i], static_cast<float>(i)) << cut;
            }
        } catch (const korvel::formats::LegacyUnsupported&) {  // a word cut short: "flo", not "float"
        } catch (const std::invalid_argument&) {
        }
    }
}

TEST(LegacyVtk, AnIdBeyond32BitsKeepsTheConnectivityAt64) {
    std::vector<std::uint8_t> file = binaryFile(1000, 300000);
    // The last id of the connectivity, a number too big for 32 bits.
    const std::string mark = "\nCELL_TYPES";
    const auto types = std::search(file.begin(), file.end(), mark.begin(), mark.end()) - file.begin();
    std::vector<std::uint8_t> wide;
    putBigEndian(wide, std::int64_t{3000000000});
    // The newline of the heading follows the last 8-byte id directly, so that id starts 8 bytes
    // before it.
    std::copy(wide.begin(), wide.end(), file.begin() + types - 8);
    const LegacyGrid grid = readLegacyVtk(CutWhileRead(file, file.size()));
    // One wide id moves the whole array to 64 bits; the ids before it must come out right too, as
    // entry 12345, which is 345, shows below.
    ASSERT_TRUE(grid.connectivity32.empty());
    ASSERT_EQ(grid.connectivity.size(), 4u * 300000u);
    EXPECT_EQ(grid.connectivity.back(), 3000000000);
    EXPECT_EQ(grid.connectivity[12345], 12345 % 1000);
}

TEST(LegacyVtk, ACellTypeOutOfRangeIsNamed) {
    std::vector<std::uint8_t> file = binaryFile(1000, 300000);
    const std::string mark = "\nPOINT_DATA";
    const auto end = std::search(file.begin(), file.end(), mark.begin(), mark.end()) - file.begin();
    std::vector<std::uint8_t> odd;
    // 300 is above 255, and cut to one byte it would pass for type 44. It replaces the last of the
    // 4-byte types, just before the newline of POINT_DATA.
    putBigEndian(odd, std::int32_t{300});
    std::copy(odd.begin(), odd.end(), file.begin() + end - 4);
    try {
        readLegacyVtk(CutWhileRead(file, file.size()));
        FAIL() << "read a cell type of 300";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "CELL_TYPES: a cell type of 300");
    }
}

}  // namespace
