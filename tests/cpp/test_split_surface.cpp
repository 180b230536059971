/*
 * Compares two ways of finding the outer faces of a mesh of hexahedra split into tetrahedra: the
 * general search over tetrahedra, and a search that uses the knowledge of which rows came from
 * which split cells. Where the second answers, it must give the same faces in the same order.
 * Where the input breaks its assumptions it must return nothing, so that the general search can be
 * used instead. A helper builds the warped block, and both searches get the same list of
 * coincident points.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "mesh/cell_split.h"
#include "mesh/split_surface.h"
#include "mesh/surface.h"

using namespace korvel;

namespace {

// A block of nx * ny * nz unit hexahedra, each corner moved a little (so that cells are warped
// and their quads' diagonals vary), split after `tetCount` tetrahedra of their own (a corner
// tetrahedron hung below the block's first cell).
struct Block {
    std::vector<Position> positions;
    std::vector<Cell> tets;
    std::vector<SplitBlock> blocks;
};

Block hexahedra(int nx, int ny, int nz, bool withTet) {
    std::vector<double> points;
    // Points are numbered along x first, then y, then z. In a block 3 wide and 3 deep, id(1, 2, 0)
    // is (0 * 4 + 2) * 4 + 1 = 9.
    const auto id = [&](int i, int j, int k) { return (k * (ny + 1) + j) * (nx + 1) + i; };
    for (int k = 0; k <= nz; ++k)
        for (int j = 0; j <= ny; ++j)
            for (int i = 0; i <= nx; ++i) {
                // The remainder runs from 0 to 4, so the shift is at most 0.14 along x and less
                // along y and z. That is too small to turn a unit cell over.
                const double wobble = 0.07 * ((i * 7 + j * 13 + k * 5) % 5 - 2);
                points.insert(points.end(), {i + wobble, j - 0.5 * wobble, k + 0.3 * wobble});
            }
    // Eight corners per cell: the lower face in a ring, then the upper face in the same order.
    std::vector<std::int32_t> corners;
    for (int k = 0; k < nz; ++k)
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i)
                corners.insert(corners.end(), {id(i, j, k), id(i + 1, j, k), id(i + 1, j + 1, k),
                                               id(i, j + 1, k), id(i, j, k + 1), id(i + 1, j, k + 1),
                                               id(i + 1, j + 1, k + 1), id(i, j + 1, k + 1)});
    Block block;
    const std::size_t pointCount = points.size() / 3;
    if (withTet) {
        points.insert(points.end(), {0.5, 0.5, -1.0});
        // pointCount was taken before the extra point was appended, so it is that point's index.
        block.tets.push_back({id(0, 0, 0), id(1, 0, 0), static_cast<std::int32_t>(pointCount), id(0, 1, 0)});
    }
    // Counts the extra point too: the points added by the split are numbered from here, one per
    // hexahedron.
    const std::size_t own = points.size() / 3;
    const std::size_t count = corners.size() / 8;
    // Both arrays get their full size before any pointer into them is taken, since growing them
    // later would leave the pointers dangling. Each cell adds one point and twelve tetrahedra.
    points.resize(points.size() + 3 * count);
    const std::size_t first = block.tets.size();
    block.tets.resize(first + 12 * count);
    std::vector<std::uint8_t> masks(12 * count);
    splitCells(SplitKind::Hexahedron, points.data(), own, corners.data(), count,
               static_cast<std::int32_t>(own), nullptr, nullptr, points.data() + 3 * own,
               block.tets.data() + first, masks.data());
    for (std::size_t i = 0; i < points.size(); i += 3)
        block.positions.push_back({float(points[i]), float(points[i + 1]), float(points[i + 2])});
    block.blocks.push_back({SplitKind::Hexahedron, first, count});
    return block;
}

void expectSame(const Surface& expected, const std::optional<Surface>& found) {
    // A failed ASSERT returns from this helper only, which is enough to keep the lines below from
    // reading an empty optional.
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->faces, expected.faces);
    EXPECT_EQ(found->cellOfFace, expected.cellOfFace);
    EXPECT_EQ(found->backFacesHidden, expected.backFacesHidden);
}

}  // namespace

TEST(SplitSurface, FindsTheTetrahedralSearchsFacesInItsOrderWholeCutInBlocksAndOnTwoThreads) {
    for (const auto& [nx, withTet] : {std::pair{3, false}, {3, true}, {40, true}}) {
        SCOPED_TRACE(nx);
        const Block block = hexahedra(nx, nx, 3, withTet);
        const std::vector<std::int32_t> welded = coincidentPoints(block.positions);
        const Surface whole = extractSurface(block.positions, block.tets, nullptr, welded);
        expectSame(whole, splitCellSurface(block.positions, block.tets, block.blocks, nullptr, welded));
        // Filed a few hundred faces at a time, in many blocks of places.
        expectSame(whole, splitCellSurface(block.positions, block.tets, block.blocks, nullptr, welded, 300));
        // Whole cells kept: every other cell along x.
        std::vector<std::uint8_t> keep(block.tets.size(), 1);
        // Rows are grouped by tetrahedron, not by cell: the k-th tetrahedron of cell i is at first
        // + k * count + i. With 27 cells and first = 1, cell 2 owns rows 3, 30, 57 and so on. All
        // twelve must be cleared together, as a partly kept cell is refused.
        const std::size_t count = block.blocks[0].count, first = block.blocks[0].firstRow;
        for (std::size_t i = 0; i < count; i += 2)
            for (std::size_t k = 0; k < 12; ++k) keep[first + k * count + i] = 0;
        expectSame(extractSurface(block.positions, block.tets, keep.data(), welded),
                   splitCellSurface(block.positions, block.tets, block.blocks, keep.data(), welded));
    }
}

TEST(SplitSurface, LeavesToTheTetrahedralSearchWhatItCouldTellOtherwise) {
    Block block = hexahedra(2, 1, 1, false);
    const std::vector<std::int32_t> welded = coincidentPoints(block.positions);
    // The untouched block is accepted, so each refusal below comes from the one change made to it.
    ASSERT_TRUE(splitCellSurface(block.positions, block.tets, block.blocks, nullptr, welded).has_value());
    // Part of a cell kept.
    std::vector<std::uint8_t> keep(block.tets.size(), 1);
    // Row 0 is one of the first cell's twelve tetrahedra; the other eleven stay.
    keep[0] = 0;
    EXPECT_FALSE(
        splitCellSurface(block.positions, block.tets, block.blocks, keep.data(), welded).has_value());
    // The same cell twice: its faces are met from the same side.
    Block twice = block;
    twice.tets.insert(twice.tets.end(), block.tets.begin(), block.tets.end());
    // The copy starts at row 24, after the two cells' 2 * 12 rows, and uses the same points.
    twice.blocks.push_back({SplitKind::Hexahedron, block.tets.size(), 2});
    EXPECT_FALSE(splitCellSurface(twice.positions, twice.tets, twice.blocks, nullptr,
                                  coincidentPoints(twice.positions))
                     .has_value());
    // An apex at the place of a corner; a block that overruns the tetrahedra.
    Block moved = block;
    // The last position is the point added for the last cell. Moving it changes which points
    // coincide, so that list is computed again.
    moved.positions[moved.positions.size() - 1] = moved.positions[0];
    EXPECT_FALSE(splitCellSurface(moved.positions, moved.tets, moved.blocks, nullptr,
                                  coincidentPoints(moved.positions))
                     .has_value());
    // A tetrahedron of its own that names a corner twice.
    Block flat = hexahedra(2, 1, 1, true);
    // Row 0 is here the tetrahedron that belongs to no split cell, since it is stored before the
    // block.
    flat.tets[0][3] = flat.tets[0][2];
    EXPECT_FALSE(
        splitCellSurface(flat.positions, flat.tets, flat.blocks, nullptr, coincidentPoints(flat.positions), 4)
            .has_value());
    Block over = block;
    // Three cells need 36 rows, but only 24 exist.
    over.blocks[0].count = 3;
    EXPECT_FALSE(splitCellSurface(over.positions, over.tets, over.blocks, nullptr, welded).has_value());
}
