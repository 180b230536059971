/*
 * Checks the data prepared for drawing volumes through tetrahedra. packVolumeCells turns points,
 * cells, optional values and an optional keep mask into face neighbours, face planes, a linear
 * field per cell and a list of boundary triangles, with geometry held relative to packed.origin.
 * The remaining tests cover the light arithmetic: rayPsi and its table, integrateSegment for one
 * stretch of a ray, and transferTable, which turns colours and opacities into extinction.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "block_mesh.h"
#include "mesh/volume_cells.h"
#include "render/volume_integral.h"

namespace korvel {
namespace {

using testing::makeBlock;

TEST(VolumeCells, NeighboursAreMutualAndTheBoundaryIsTheBlocksFaces) {
    const auto block = makeBlock(3);
    const VolumeCells packed = packVolumeCells(block.positions, block.cells, {}, false, nullptr);
    ASSERT_EQ(packed.size(), block.cells.size());
    // Six sides of 3 x 3 squares, two triangles each.
    EXPECT_EQ(packed.boundaryCell.size(), 6u * 9u * 2u);
    for (std::size_t c = 0; c < packed.size(); ++c) {
        for (int k = 0; k < 4; ++k) {
            const std::int32_t n = packed.neighbours[c][static_cast<std::size_t>(k)];
            if (n < 0) continue;
            int back = 0;
            // A negative entry marks a boundary face and was skipped above. For the rest, the
            // neighbour must name this cell exactly once, or a walk from cell to cell could not go
            // back.
            for (const std::int32_t m : packed.neighbours[static_cast<std::size_t>(n)])
                back += m == std::int32_t(c);
            EXPECT_EQ(back, 1) << "cell " << c << " face " << k;
        }
    }
}

TEST(VolumeCells, PlanesFaceOutwardAndBoundaryFacesAreWoundOutward) {
    const auto block = makeBlock(2);
    const VolumeCells packed = packVolumeCells(block.positions, block.cells, {}, false, nullptr);
    for (std::size_t c = 0; c < packed.size(); ++c) {
        for (int k = 0; k < 4; ++k) {
            // The four planes of a cell lie in a row, each as a normal and an offset. A point x
            // relative to the origin is inside when dot(n, x) < offset, so positions must be
            // shifted before the test.
            const auto& plane = packed.planes[c * 4 + static_cast<std::size_t>(k)];
            const Position& p = block.positions[static_cast<std::size_t>(block.cells[c][k])];
            const Vec3 opposite = toVec3(p) - packed.origin;
            // The corner opposite face k lies inside its plane.
            EXPECT_LT(plane[0] * opposite.x + plane[1] * opposite.y + plane[2] * opposite.z, plane[3]);
        }
    }
    // The block is convex, so a normal points outward exactly when it points away from the centre
    // (1, 1, 1).
    const Vec3 middle(1.0f - packed.origin.x, 1.0f - packed.origin.y, 1.0f - packed.origin.z);
    for (std::size_t f = 0; f < packed.boundaryCell.size(); ++f) {
        const Vec3& a = packed.boundaryCorners[3 * f];
        const Vec3 n =
            glm::cross(packed.boundaryCorners[3 * f + 1] - a, packed.boundaryCorners[3 * f + 2] - a);
        EXPECT_GT(glm::dot(n, a - middle), 0.0f);
    }
}

TEST(VolumeCells, TheFieldIsLinearInEachCellAndNonFiniteCellsAreClear) {
    const auto block = makeBlock(2);
    std::vector<float> values;
    for (const Position& p : block.positions) values.push_back(2.0f * p[0] - p[1] + 0.5f * p[2] + 3.0f);
    // One bad point value spoils the cells that use it, which are marked by a NaN in the field's
    // constant term.
    values[0] = std::nanf("");
    const VolumeCells packed = packVolumeCells(block.positions, block.cells, values, false, nullptr);
    int clear = 0;
    for (std::size_t c = 0; c < packed.size(); ++c) {
        const auto& f = packed.field[c];
        if (std::isnan(f[3])) {
            ++clear;
            continue;
        }
        EXPECT_NEAR(f[0], 2.0f, 1e-5f);
        EXPECT_NEAR(f[1], -1.0f, 1e-5f);
        EXPECT_NEAR(f[2], 0.5f, 1e-5f);
        const Vec3 o = packed.origin;
        // The constant term is the field's value at packed.origin, not at the world's zero point.
        EXPECT_NEAR(f[3], 2.0f * o.x - o.y + 0.5f * o.z + 3.0f, 1e-5f);
    }
    EXPECT_EQ(clear, 6);  // the cells about corner 0 of the first cube
    // The minimum lies at point (0, 2, 0): 0 - 2 + 0 + 3 = 1. The NaN value does not enter the
    // range.
    EXPECT_FLOAT_EQ(packed.valueRange[0], 2.0f * 0 - 2 + 0 + 3.0f);
}

TEST(VolumeCells, CellsLeftOutMakeANewBoundaryAndPointsAreChecked) {
    const auto block = makeBlock(2);
    std::vector<std::uint8_t> keep(block.cells.size(), 0);
    for (std::size_t c = 0; c < 6; ++c) keep[c] = 1;  // the first cube alone
    // Faces towards cells left out count as boundary, so a lone cube has 6 sides of 2 triangles,
    // 12 in all.
    const VolumeCells packed = packVolumeCells(block.positions, block.cells, {}, false, keep.data());
    EXPECT_EQ(packed.size(), 6u);
    EXPECT_EQ(packed.boundaryCell.size(), 12u);
    std::vector<Cell> bad = block.cells;
    bad[3][2] = static_cast<std::int32_t>(block.positions.size());
    EXPECT_THROW(packVolumeCells(block.positions, bad, {}, false, nullptr), std::invalid_argument);
    const std::vector<float> few(3, 0.0f);
    EXPECT_THROW(packVolumeCells(block.positions, block.cells, few, true, nullptr), std::invalid_argument);
}

TEST(VolumeCells, FacesOfThreeCellsAreBoundaryFacesOfEach) {
    const std::vector<Position> points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, -1}, {1, 1, 1}};
    const std::vector<Cell> cells = {{0, 1, 2, 3}, {0, 1, 2, 4}, {0, 1, 2, 5}};
    const auto neighbours = faceNeighbours(cells, points.size(), nullptr, {});
    // Face k lies opposite corner k, so slot 3 is the shared triangle (0, 1, 2). With three cells
    // on it there is no single cell across, and it is treated as open.
    for (const auto& across : neighbours) EXPECT_EQ(across[3], -1);
}

TEST(RayIntegral, PsiAgreesWithItsClosedFormsAndTheTable) {
    // a == b: (1 - e^-a) / a; b == 0: the integral of exp(-a t + a t^2 / 2).
    for (const double a : {0.0, 0.01, 0.5, 3.0, 40.0}) {
        EXPECT_NEAR(rayPsi(a, a), a == 0.0 ? 1.0 : -std::expm1(-a) / a, 1e-9);
    }
    const double a = 2.0;
    double sum = 0.0;
    const int n = 200000;
    // Midpoint rule over t from 0 to 1, for a depth rate that falls linearly from a to 0.
    for (int i = 0; i < n; ++i) {
        const double t = (i + 0.5) / n;
        sum += std::exp(-(a * t - 0.5 * a * t * t));
    }
    EXPECT_NEAR(rayPsi(a, 0.0), sum / n, 1e-8);
    const auto& table = psiTable(64);
    EXPECT_FLOAT_EQ(table[0], 1.0f);
    EXPECT_FLOAT_EQ(table.back(), 0.0f);
    // Entry (i, j) is psi at depths gamma / (1 - gamma), gamma = i / 63 and j / 63.
    const auto depth = [](int i) { return (i / 63.0) / (1.0 - i / 63.0); };
    // The second argument picks the row and the first the column. Here the depths are 7 / 56 =
    // 0.125 and 20 / 43, about 0.465; psi is not symmetric, so swapping the indices would fail.
    EXPECT_NEAR(table[20 * 64 + 7], rayPsi(depth(7), depth(20)), 1e-6);
}

TEST(RayIntegral, ConstantMatterEmitsWhatItAbsorbs) {
    const Vec3 c(0.2f, 0.5f, 1.0f);
    const SegmentLight light = integrateSegment(c, c, 1.5, 1.5, 0.8);
    // Extinction 1.5 over length 0.8 gives depth 1.2 and opacity 1 - exp(-1.2), about 0.70.
    const float opacity = static_cast<float>(1.0 - std::exp(-1.2));
    EXPECT_NEAR(light.transparency, 1.0f - opacity, 1e-6f);
    EXPECT_NEAR(light.color.z, opacity, 1e-6f);
    EXPECT_NEAR(light.color.x, 0.2f * opacity, 1e-6f);
}

TEST(TransferTable, OpacityPerUnitLengthBecomesExtinctionAndBadLooksAreRefused) {
    const std::vector<std::uint8_t> grey = {0, 0, 0, 255, 255, 255};
    const auto table = transferTable(grey, {0.0f, 0.5f}, 2.0f, 3);
    EXPECT_FLOAT_EQ(table[0][3], 0.0f);
    // Opacity 0.5 per length 2 means exp(-2k) = 0.5, so k = ln(2) / 2, about 0.347.
    EXPECT_NEAR(table[2][3], std::log(2.0f) / 2.0f, 1e-6f);
    EXPECT_NEAR(table[1][0], 0.5f, 1e-6f);
    // Refused in turn: an opacity above 1, a unit length of zero that would be divided by, and an
    // empty colour list.
    EXPECT_THROW(transferTable(grey, {1.5f}, 1.0f, 8), std::invalid_argument);
    EXPECT_THROW(transferTable(grey, {0.5f}, 0.0f, 8), std::invalid_argument);
    EXPECT_THROW(transferTable({}, {0.5f}, 1.0f, 8), std::invalid_argument);
}

}  // namespace
}  // namespace korvel
