#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "mesh/cell_split.h"
#include "mesh/surface.h"
#include "mesh/triangulation.h"

using namespace korvel;

namespace {

// Two hexahedra on a shared face that is warped: its corners at (1, 0) and (0, 1) stand h above
// the other two, and it is cut along the diagonal between those two (its corner of smallest id
// is one of them), so its two triangles make a ridge. Below it a unit cube; above it a slab of
// thickness d < h / 2 that follows the face: its corners' mean lies under the ridge, outside
// its own bottom triangles, though no corner of either cell is inverted.
struct WarpedPair {
    static constexpr double h = 0.5;
    static constexpr double d = 0.1;
    std::vector<double> points = {
        1, 0, 1 + h,     0, 1, 1 + h,                        // 0, 1: the shared face's high corners
        1, 0, 1 + h + d, 0, 1, 1 + h + d,                    // 2, 3: above them
        0, 0, 1,         1, 1, 1,                            // 4, 5: the shared face's low corners
        0, 0, 1 + d,     1, 1, 1 + d,                        // 6, 7: above them
        0, 0, 0,         1, 0, 0,         1, 1, 0, 0, 1, 0,  // 8-11: the cube's bottom
    };
    std::vector<std::int32_t> cube = {8, 9, 10, 11, 4, 0, 5, 1};
    std::vector<std::int32_t> slab = {4, 0, 5, 1, 6, 2, 7, 3};
};

// The split of one block of cells, the apexes after the points: positions, tetrahedra, masks.
struct Split {
    std::vector<Position> positions;
    std::vector<Cell> tets;
    std::vector<std::uint8_t> masks;
};

Split splitHexahedra(std::vector<double> points, const std::vector<std::int32_t>& corners) {
    const std::size_t pointCount = points.size() / 3;
    const std::size_t count = corners.size() / 8;
    points.resize(points.size() + 3 * count);
    Split split;
    split.tets.resize(12 * count);
    split.masks.resize(12 * count);
    splitCells(SplitKind::Hexahedron, points.data(), pointCount, corners.data(), count,
               static_cast<std::int32_t>(pointCount), nullptr, nullptr, points.data() + 3 * pointCount,
               split.tets.data(), split.masks.data());
    for (std::size_t i = 0; i < points.size(); i += 3)
        split.positions.push_back({float(points[i]), float(points[i + 1]), float(points[i + 2])});
    return split;
}

}  // namespace

TEST(CellSplit, AWarpedCellThatDoesNotFoldSplitsIntoTetrahedraThatDoNotOverlap) {
    WarpedPair pair;
    std::vector<std::int32_t> both = pair.cube;
    both.insert(both.end(), pair.slab.begin(), pair.slab.end());
    const Split split = splitHexahedra(pair.points, both);
    for (const Cell& tet : split.tets) EXPECT_GT(cellDeterminant(split.positions, tet), 0.0);
    // The cube's apex is its corners' mean; the slab's is moved above the ridge, inside it.
    const Position cubeApex = split.positions[12];
    EXPECT_FLOAT_EQ(cubeApex[2], float((4 * 0.0 + 2 * 1.0 + 2 * (1 + WarpedPair::h)) / 8));
    const Position slabApex = split.positions[13];
    EXPECT_GT(slabApex[2], float(1 + WarpedPair::h));
    EXPECT_LT(slabApex[2], float(1 + WarpedPair::h + WarpedPair::d));
    // No two tetrahedra lie on one side of a face they share, so faces turned away may be
    // culled: the surface is the ten outer quadrilaterals, two triangles each.
    const Surface surface = extractSurface(split.positions, split.tets);
    EXPECT_TRUE(surface.backFacesHidden);
    EXPECT_EQ(surface.faces.size(), 20u);
}

TEST(CellSplit, PiecesComeCellByCellInTheOrderOfTheFacesAndMarkOnlyTheCellsEdges) {
    WarpedPair pair;
    const Split split = splitHexahedra(pair.points, pair.cube);
    ASSERT_EQ(split.tets.size(), 12u);
    std::vector<std::array<std::int32_t, 2>> marked;
    for (std::size_t t = 0; t < 12; ++t) {
        const Cell& tet = split.tets[t];
        int apexes = 0;
        for (std::int32_t id : tet) apexes += id == 12;
        EXPECT_EQ(apexes, 1) << "piece " << t;
        // The base's two sides along the quadrilateral, not its diagonal nor the spokes.
        EXPECT_EQ(__builtin_popcount(split.masks[t]), 2) << "piece " << t;
    }
    // Pieces 0 and 1 stand on the cube's bottom face (0, 3, 2, 1): corners 8, 11, 10, 9.
    for (std::size_t t = 0; t < 2; ++t) {
        for (std::int32_t id : split.tets[t]) EXPECT_TRUE(id == 12 || (id >= 8 && id <= 11)) << id;
    }
}

TEST(CellSplit, CornersThatAreNotPointsAreRefusedAndNothingIsWritten) {
    std::vector<double> points(3 * 9, 0.0);
    const std::vector<std::int32_t> corners = {0, 1, 2, 3, 4, 5, 6, 8};  // 8 is the apex's row, not a point
    std::vector<Cell> tets(12, Cell{-1, -1, -1, -1});
    std::vector<std::uint8_t> masks(12, 7);
    EXPECT_THROW(splitCells(SplitKind::Hexahedron, points.data(), 8, corners.data(), 1, 8, nullptr, nullptr,
                            points.data() + 24, tets.data(), masks.data()),
                 std::invalid_argument);
    for (const Cell& tet : tets) EXPECT_EQ(tet[0], -1);
    for (std::uint8_t m : masks) EXPECT_EQ(m, 7);
}
