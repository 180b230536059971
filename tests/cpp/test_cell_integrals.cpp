/*
 * Checks volumes, integrals and value ranges summed per group of tetrahedra, on meshes small
 * enough to have exact answers. Values are stored point by point, with the columns of one point
 * side by side, and a parallel list names the group of each cell. One test covers linear fields
 * and cells left out of the groups; the other covers NaN values, an empty group and a missing
 * group list.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "block_mesh.h"
#include "mesh/cell_integrals.h"

using namespace korvel;

TEST(CellIntegrals, LinearFieldsIntegrateExactlyPerGroup) {
    // The block of 4^3 unit cubes, 0..4 along each axis, in two groups split at x = 2 and a
    // group of none (the cells above z = 3); columns 1 and x.
    const korvel::testing::BlockMesh block = korvel::testing::makeBlock(4);
    std::vector<Point3d> positions;
    std::vector<double> values;
    for (const Position& p : block.positions) {
        positions.push_back({p[0], p[1], p[2]});
        values.insert(values.end(), {1.0, double(p[0])});
    }
    std::vector<std::int32_t> group;
    for (std::size_t c = 0; c < block.cells.size(); ++c) {
        // Six tetrahedra come from each cube, and cubes are numbered with i running fastest, then
        // j, then k. Cell 100 is in cube 16, so i = 0 and k = 1.
        const std::size_t cube = c / 6;
        const std::size_t i = cube % 4, k = cube / 16;
        group.push_back(k == 3 ? -1 : i < 2 ? 0 : 1);
    }
    const std::vector<GroupTotals> totals =
        integrateGroups(positions, block.cells, values.data(), 2, group, 2);
    ASSERT_EQ(totals.size(), 2u);
    for (int g = 0; g < 2; ++g) {
        const double low = 2.0 * g, high = low + 2.0;
        EXPECT_EQ(totals[g].cells, 6u * 2 * 4 * 3);
        EXPECT_NEAR(totals[g].volume, 2.0 * 4 * 3, 1e-12);
        EXPECT_NEAR(totals[g].integral[0], totals[g].volume, 1e-12);
        // The area across x, 4 * 3, times the integral of x: 24 for group 0 and 72 for group 1.
        EXPECT_NEAR(totals[g].integral[1], 4.0 * 3 * (high * high - low * low) / 2, 1e-12);
        // Points on the plane x = 2 belong to cells of both groups, so 2 is the maximum of one and
        // the minimum of the other.
        EXPECT_EQ(totals[g].min[1], low);
        EXPECT_EQ(totals[g].max[1], high);
    }
}

TEST(CellIntegrals, NanValuesSpoilTheIntegralButNotTheRangeAndEmptyGroupsHaveNone) {
    const std::vector<Point3d> positions{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}};
    const std::vector<Cell> cells{{0, 1, 2, 3}, {1, 2, 3, 4}};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<double> values{0.0, 1.0, 2.0, 3.0, nan};
    const std::vector<std::int32_t> group{0, 0};
    const std::vector<GroupTotals> totals = integrateGroups(positions, cells, values.data(), 1, group, 2);
    EXPECT_TRUE(std::isnan(totals[0].integral[0]));
    EXPECT_EQ(totals[0].min[0], 0.0);
    EXPECT_EQ(totals[0].max[0], 3.0);
    // The corner tetrahedron has volume 1/6, the one reaching (1, 1, 1) has 1/3. The NaN value
    // leaves the volume untouched.
    EXPECT_NEAR(totals[0].volume, 1.0 / 6 + 1.0 / 3, 1e-15);
    EXPECT_EQ(totals[1].cells, 0u);
    EXPECT_TRUE(std::isnan(totals[1].min[0]));
    // Without groups every cell is in group 0.
    const std::vector<double> finite{0.0, 1.0, 2.0, 3.0, 4.0};
    // A linear field integrates to volume times the mean of the four corner values: means 1.5 and
    // 2.5 give 0.25 + 0.83333.
    EXPECT_NEAR(integrateGroups(positions, cells, finite.data(), 1, {}, 1)[0].integral[0],
                1.0 / 6 * 1.5 + 1.0 / 3 * 2.5, 1e-15);
}
