/*
 * Checks curvedBoundary, which cuts the outer faces of quadratic cells into flat triangles and
 * marks the triangle sides that lie on cell edges. The tests build cells from corner points
 * followed by edge and face middles, so a cell's node list can simply count upwards. They then
 * compare triangle and edge counts with formulas in the subdivision level: a triangular face gives
 * level * level triangles, a quadrilateral one twice that. Positions are checked against the
 * planes that bound each straight shape.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "mesh/curved_faces.h"

namespace korvel {
namespace {

// A tetrahedron with its edges' middle nodes, as VTK orders them.
std::vector<Position> tetra10Points() {
    const std::vector<Position> corners = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    // The middles are appended in this order, so they take ids 4 to 9, and id 4 lies between
    // corners 0 and 1. The other tests rely on this numbering.
    const int edges[6][2] = {{0, 1}, {1, 2}, {0, 2}, {0, 3}, {1, 3}, {2, 3}};
    std::vector<Position> points = corners;
    for (const auto& e : edges) {
        Position m{};
        for (int d = 0; d < 3; ++d) m[d] = 0.5f * (corners[e[0]][d] + corners[e[1]][d]);
        points.push_back(m);
    }
    return points;
}

// Counts the marked triangle sides over the whole soup, one for each of the low three bits of a
// flag byte. A piece of cell edge seen from two faces therefore counts twice.
int countBits(const std::vector<std::uint8_t>& flags) {
    int n = 0;
    for (const std::uint8_t f : flags) n += (f & 1) + ((f >> 1) & 1) + ((f >> 2) & 1);
    return n;
}

TEST(CurvedFaces, AStraightTetra10GivesItsFlatFacesAndTheirEdgesOnly) {
    const auto points = tetra10Points();
    const std::vector<std::int32_t> nodes = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    const int level = 4;
    const TriangleSoup soup = curvedBoundary(points, {{QuadraticKind::Tetra10, nodes}}, level);
    // Each of the four faces splits into 4 * 4 = 16 triangles, 64 in all.
    EXPECT_EQ(soup.triangleCount(), 4u * level * level);
    // Each of the six edges appears on two faces, in `level` pieces.
    EXPECT_EQ(countBits(soup.edgeFlags), 6 * 2 * level);
    for (const Vec3& p : soup.positions) {
        // A point passes if it lies on one of the three coordinate planes or on the slanted face x
        // + y + z = 1; one inside the cell fails all four tests.
        const bool onFace = std::abs(p.x) < 1e-6f || std::abs(p.y) < 1e-6f || std::abs(p.z) < 1e-6f ||
                            std::abs(p.x + p.y + p.z - 1.0f) < 1e-6f;
        EXPECT_TRUE(onFace) << p.x << " " << p.y << " " << p.z;
    }
}

TEST(CurvedFaces, AMovedEdgeNodeBendsTheEdgeAlongAParabola) {
    auto points = tetra10Points();
    points[4][2] = -0.2f;  // the node between corners 0 and 1, pulled below the plane z = 0
    const std::vector<std::int32_t> nodes = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    // Level 4 cuts the edge at quarters, so a vertex falls at exactly s = 1/4. A level that is not
    // a multiple of 4 would leave no vertex on the edge at that x to compare.
    const TriangleSoup soup = curvedBoundary(points, {{QuadraticKind::Tetra10, nodes}}, 4);
    // On the edge, x = s and z = -0.2 * 4 s (1 - s): at s = 1/4, z = -0.15.
    // The lowest point above x = 1/4 on the face y = 0 is the edge's.
    float lowest = 1.0f;
    for (const Vec3& p : soup.positions) {
        // Other vertices of the face y = 0 can share this x, so the minimum is what picks out the
        // one on the bent edge.
        if (std::abs(p.x - 0.25f) < 1e-6f && std::abs(p.y) < 1e-6f) lowest = std::min(lowest, p.z);
    }
    EXPECT_NEAR(lowest, -0.15f, 1e-6f);
}

TEST(CurvedFaces, SharedFacesAreLeftOutAndEachKindCoversItsBoundary) {
    // Two straight tetra10 sharing the face (1, 2, 3): six faces remain.
    auto points = tetra10Points();
    points.push_back({1, 1, 1});  // 10
    const int opposite[3] = {1, 2, 3};
    for (const int c : opposite) {
        Position m{};
        // The 1.0f stands for each coordinate of point 10 at (1, 1, 1). For corner 1 at (1, 0, 0)
        // the middle is (1, 0.5, 0.5).
        for (int d = 0; d < 3; ++d) m[d] = 0.5f * (points[static_cast<std::size_t>(c)][d] + 1.0f);
        points.push_back(m);  // 11, 12, 13: between corner 1, 2, 3 and the new corner
    }
    // The second cell (10, 1, 2, 3) wound the other way round: its nodes by its own edges.
    const std::vector<std::int32_t> nodes = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 1, 3, 2, 11, 8, 13, 12, 9, 5};
    // One entry of the kind list can hold several cells: the twenty ids are read as two cells of
    // ten.
    const TriangleSoup soup = curvedBoundary(points, {{QuadraticKind::Tetra10, nodes}}, 2);
    // At level 2 each remaining face gives 2 * 2 = 4 triangles, 24 in all.
    EXPECT_EQ(soup.triangleCount(), 6u * 4u);
    ASSERT_EQ(soup.cellOfTriangle.size(), soup.triangleCount());
    // The last triangle belongs to the second cell, so cellOfTriangle counts cells from 0 within
    // the node list.
    EXPECT_EQ(soup.cellOfTriangle.back(), 1u);
}

TEST(CurvedFaces, HexahedraAndWedgesOfEveryOrderGiveTheirFaces) {
    // The unit cube's corners, edge middles (hexa20) and face middles (hexa27), VTK's order.
    const std::vector<Position> corners = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                           {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    const int edges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                              {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
    const int faces[6][4] = {{0, 4, 7, 3}, {1, 2, 6, 5}, {0, 1, 5, 4},
                             {3, 2, 6, 7}, {0, 1, 2, 3}, {4, 5, 6, 7}};
    std::vector<Position> points = corners;
    for (const auto& e : edges) {
        Position m{};
        for (int d = 0; d < 3; ++d) m[d] = 0.5f * (corners[e[0]][d] + corners[e[1]][d]);
        points.push_back(m);
    }
    for (const auto& f : faces) {
        Position m{};
        for (int d = 0; d < 3; ++d)
            m[d] = 0.25f * (corners[f[0]][d] + corners[f[1]][d] + corners[f[2]][d] + corners[f[3]][d]);
        points.push_back(m);
    }
    points.push_back({0.5f, 0.5f, 0.5f});
    // Points 0 to 7 are corners, 8 to 19 edge middles, 20 to 25 face middles and 26 the centre.
    // The 20-node cell is therefore the first 20 ids of the 27-node one, and both share the same
    // points.
    std::vector<std::int32_t> hexa27(27);
    for (int i = 0; i < 27; ++i) hexa27[static_cast<std::size_t>(i)] = i;
    const std::vector<std::int32_t> hexa20(hexa27.begin(), hexa27.begin() + 20);
    const int level = 3;
    for (const auto& [kind, nodes] :
         {std::pair{QuadraticKind::Hexa20, hexa20}, std::pair{QuadraticKind::Hexa27, hexa27}}) {
        const TriangleSoup soup = curvedBoundary(points, {{kind, nodes}}, level);
        // At level 3 this is 6 * 2 * 9 = 108 triangles. Below, 12 edges on two faces each, in 3
        // pieces, give 72 marked sides.
        EXPECT_EQ(soup.triangleCount(), 6u * 2u * level * level);
        EXPECT_EQ(countBits(soup.edgeFlags), 12 * 2 * level);
        for (const Vec3& p : soup.positions) {
            // The smallest of the distances to the cube's six planes must vanish, which rules out
            // vertices in the interior.
            const bool onFace = std::min({p.x, p.y, p.z, 1 - p.x, 1 - p.y, 1 - p.z}) < 1e-6f;
            EXPECT_TRUE(onFace);
        }
    }
    // A wedge of unit height over the triangle x + y <= 1.
    std::vector<Position> w = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}};
    const int wedgeEdges[9][2] = {{0, 1}, {1, 2}, {2, 0}, {3, 4}, {4, 5}, {5, 3}, {0, 3}, {1, 4}, {2, 5}};
    const int wedgeQuads[3][4] = {{0, 1, 4, 3}, {1, 2, 5, 4}, {2, 0, 3, 5}};
    const std::vector<Position> wc = w;
    for (const auto& e : wedgeEdges) {
        Position m{};
        for (int d = 0; d < 3; ++d) m[d] = 0.5f * (wc[e[0]][d] + wc[e[1]][d]);
        w.push_back(m);
    }
    for (const auto& q : wedgeQuads) {
        Position m{};
        for (int d = 0; d < 3; ++d) m[d] = 0.25f * (wc[q[0]][d] + wc[q[1]][d] + wc[q[2]][d] + wc[q[3]][d]);
        w.push_back(m);
    }
    // The same layout as the cube: 6 corners, 9 edge middles and 3 middles of the quadrilateral
    // faces, so the 15-node wedge is the first 15 ids.
    std::vector<std::int32_t> w18(18);
    for (int i = 0; i < 18; ++i) w18[static_cast<std::size_t>(i)] = i;
    const std::vector<std::int32_t> w15(w18.begin(), w18.begin() + 15);
    for (const auto& [kind, nodes] :
         {std::pair{QuadraticKind::Wedge15, w15}, std::pair{QuadraticKind::Wedge18, w18}}) {
        const TriangleSoup soup = curvedBoundary(w, {{kind, nodes}}, level);
        // Two triangular ends give 2 * 9 = 18 triangles and three quadrilateral sides 3 * 2 * 9 =
        // 54, together 72.
        EXPECT_EQ(soup.triangleCount(), 2u * level * level + 3u * 2u * level * level);
        EXPECT_EQ(countBits(soup.edgeFlags), 9 * 2 * level);
        for (const Vec3& p : soup.positions) {
            // The five terms stand for the wedge's five faces: x = 0, y = 0, the two ends z = 0
            // and z = 1, and the slanted side x + y = 1.
            const bool onFace = std::min({p.x, p.y, p.z, 1 - p.z, std::abs(1 - p.x - p.y)}) < 1e-6f;
            EXPECT_TRUE(onFace);
        }
    }
}

TEST(CurvedFaces, BadInputIsRefused) {
    const auto points = tetra10Points();
    // Id 10 is one past the last of the ten points.
    const std::vector<std::int32_t> nodes = {0, 1, 2, 3, 4, 5, 6, 7, 8, 10};
    EXPECT_THROW(curvedBoundary(points, {{QuadraticKind::Tetra10, nodes}}, 2), std::invalid_argument);
    const std::vector<std::int32_t> good = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_THROW(curvedBoundary(points, {{QuadraticKind::Tetra10, good}}, 0), std::invalid_argument);
    // Three ids cannot make up a ten-node cell.
    const std::vector<std::int32_t> short_ = {0, 1, 2};
    EXPECT_THROW(curvedBoundary(points, {{QuadraticKind::Tetra10, short_}}, 2), std::invalid_argument);
}

}  // namespace
}  // namespace korvel
