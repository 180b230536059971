#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <tuple>
#include <vector>

#include "block_mesh.h"
#include "mesh/surface.h"
#include "mesh/triangulation.h"

using namespace korvel;

namespace {

// Two tetrahedra on either side of the face (0, 1, 2), and a point further out on 4's side.
const std::vector<Position> kPositions = {{0, 0, 0},       {1, 0, 0},        {0, 1, 0},
                                          {0.2f, 0.2f, 1}, {0.2f, 0.2f, -1}, {0.3f, 0.3f, -2}};

// Every face must turn its right-hand normal away from its cell's other corner.
void expectOutward(const std::vector<Position>& positions, const std::vector<Cell>& cells,
                   const Surface& surface) {
    for (std::size_t i = 0; i < surface.faces.size(); ++i) {
        const auto& f = surface.faces[i];
        const Cell& cell = cells[surface.cellOfFace[i]];
        int opposite = -1;
        for (const std::int32_t id : cell) {
            if (id != f[0] && id != f[1] && id != f[2]) opposite = id;
        }
        ASSERT_GE(opposite, 0);
        const Vec3 a = toVec3(positions[f[0]]), b = toVec3(positions[f[1]]), c = toVec3(positions[f[2]]);
        EXPECT_LT(glm::dot(glm::cross(b - a, c - a), toVec3(positions[opposite]) - a), 0.0f) << "face " << i;
    }
}

}  // namespace

TEST(Surface, EveryMeshHasASurfaceFacingOut) {
    // A surface may be culled unless two cells lie on the same side of a face between them:
    // there the mesh folds over itself, whatever order the corners are listed in.
    struct Case {
        const char* what;
        std::vector<Cell> cells;
        std::size_t faces;
        bool backFacesHidden;
    };
    const Case cases[] = {
        {"one tetrahedron", {{0, 1, 2, 3}}, 4, true},
        {"the same, listed the other way round", {{1, 0, 2, 3}}, 4, true},
        {"two sharing a face", {{0, 1, 2, 3}, {0, 2, 1, 4}}, 6, true},
        {"the same with mixed orientations", {{0, 1, 2, 3}, {0, 1, 2, 4}}, 6, true},
        {"a cell listed twice counts once", {{0, 1, 2, 3}, {3, 2, 1, 0}}, 4, true},
        {"two on the same side of their face keep it once", {{0, 1, 2, 4}, {0, 1, 2, 5}}, 7, false},
        {"three sharing a face keep it three times", {{0, 1, 2, 3}, {0, 1, 2, 4}, {0, 2, 1, 5}}, 12, true},
        {"no cells", {}, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Surface surface = extractSurface(kPositions, c.cells);
        EXPECT_EQ(surface.faces.size(), c.faces);
        EXPECT_EQ(surface.cellOfFace.size(), c.faces);
        EXPECT_EQ(surface.backFacesHidden, c.backFacesHidden);
        expectOutward(kPositions, c.cells, surface);
    }
}

TEST(Surface, CellsWithPointsOfTheirOwnMeetWherePointsCoincide) {
    // The block with every cell given four points of its own, as t8code and other writers of
    // discontinuous data store cells: the same surface, each face on its own cell's points.
    const korvel::testing::BlockMesh block = korvel::testing::makeBlock(3);
    std::vector<Position> positions;
    std::vector<Cell> cells;
    for (const Cell& cell : block.cells) {
        Cell own{};
        for (int k = 0; k < 4; ++k) {
            own[k] = static_cast<std::int32_t>(positions.size());
            positions.push_back(block.positions[cell[k]]);
        }
        cells.push_back(own);
    }
    positions[0][0] = -0.0f;  // the corner at 0: -0 is the same place
    const Surface shared = extractSurface(block.positions, block.cells);
    const Surface own = extractSurface(positions, cells);
    // The same faces (in another order: they are filed by the first of their points), each
    // cell's, wound alike.
    const auto listed = [](const Surface& surface, const std::vector<Position>& at) {
        std::vector<std::pair<std::uint32_t, std::array<Position, 3>>> faces;
        for (std::size_t i = 0; i < surface.faces.size(); ++i) {
            const auto& f = surface.faces[i];
            std::array<Position, 3> corners = {at[f[0]], at[f[1]], at[f[2]]};
            std::rotate(corners.begin(), std::min_element(corners.begin(), corners.end()), corners.end());
            faces.push_back({surface.cellOfFace[i], corners});
        }
        std::sort(faces.begin(), faces.end());
        return faces;
    };
    positions[0][0] = 0.0f;
    EXPECT_EQ(listed(own, positions), listed(shared, block.positions));
    for (std::size_t i = 0; i < own.faces.size(); ++i) {
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(own.faces[i][k] / 4, static_cast<std::int32_t>(own.cellOfFace[i]));
    }
    expectOutward(positions, cells, own);
    // Welded once and given to search after search under one mask after another, as a layer of
    // chosen cells does: the same faces as a search that welds them itself.
    const std::vector<std::int32_t> welded = coincidentPoints(positions);
    ASSERT_EQ(welded.size(), positions.size());
    std::vector<std::uint8_t> keep(cells.size());
    for (std::size_t i = 0; i < cells.size(); ++i) keep[i] = i % 4 != 1 ? 1 : 0;
    const std::uint8_t* const masks[] = {nullptr, keep.data()};
    for (const std::uint8_t* mask : masks) {
        const Surface found = extractSurface(positions, cells, mask, welded);
        const Surface again = extractSurface(positions, cells, mask);
        EXPECT_EQ(found.faces, again.faces);
        EXPECT_EQ(found.cellOfFace, again.cellOfFace);
        for (const std::uint32_t cell : found.cellOfFace) EXPECT_TRUE(mask == nullptr || mask[cell]);
    }
    EXPECT_THROW(extractSurface(positions, cells, nullptr, std::vector<std::int32_t>(3, 0)),
                 std::invalid_argument);
    EXPECT_TRUE(coincidentPoints(block.positions).empty());
    // NaN is at no place: two NaN points stay apart.
    const std::vector<Position> odd = {{NAN, 0, 0}, {NAN, 0, 0}, {1, 2, 3}, {1, 2, 3}};
    EXPECT_EQ(coincidentPoints(odd), (std::vector<std::int32_t>{0, 1, 2, 2}));
}

TEST(Surface, ACutKeepsWholeCellsAndUncoversTheFacesBetween) {
    // A block of n^3 cubes, six tetrahedra each, cut at x = k between cube layers: the kept
    // part is a box of k*n*n cubes, whose surface is its six sides, two triangles a square.
    const int n = 4;
    const int k = 3;
    const korvel::testing::BlockMesh block = korvel::testing::makeBlock(n);
    std::vector<std::uint8_t> keep(block.cells.size());
    for (std::size_t i = 0; i < block.cells.size(); ++i) {
        float x = 0;
        for (const std::int32_t id : block.cells[i]) x += block.positions[id][0] / 4.0f;
        keep[i] = x < k ? 1 : 0;
    }
    const Surface surface = extractSurface(block.positions, block.cells, keep.data());
    EXPECT_EQ(surface.faces.size(), static_cast<std::size_t>(2 * (2 * n * n + 4 * k * n)));
    for (const std::uint32_t cell : surface.cellOfFace) EXPECT_TRUE(keep[cell]);
    expectOutward(block.positions, block.cells, surface);
}

TEST(Surface, FilingTheFacesInSmallChunksChangesNothing) {
    // Chunks of a few faces split the corners into many runs: buckets bigger than a chunk,
    // corners with no faces, and faces whose corners lie in different runs.
    const korvel::testing::BlockMesh block = korvel::testing::makeBlock(3);
    std::vector<std::uint8_t> cut(block.cells.size());
    for (std::size_t i = 0; i < block.cells.size(); ++i) cut[i] = i % 3 != 0 ? 1 : 0;
    struct Case {
        const char* what;
        std::vector<Position> positions;
        std::vector<Cell> cells;
        const std::uint8_t* keep;
    };
    // Points 6 and 7 are used by no cell.
    std::vector<Position> spread = kPositions;
    spread.push_back({5, 5, 5});
    spread.push_back({6, 6, 6});
    const Case cases[] = {
        {"a block", block.positions, block.cells, nullptr},
        {"a block with a cut", block.positions, block.cells, cut.data()},
        {"cells listed twice and three on a face",
         spread,
         {{5, 1, 2, 0}, {0, 1, 2, 3}, {3, 2, 1, 0}, {0, 1, 2, 4}, {0, 2, 1, 5}, {4, 3, 1, 2}, {0, 1, 2, 3}},
         nullptr},
        {"a flat cell", spread, {{0, 1, 2, 2}, {0, 1, 2, 3}}, nullptr},
        {"two on the same side of their face", spread, {{0, 1, 2, 4}, {0, 1, 2, 5}, {3, 2, 1, 0}}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Surface whole = extractSurface(c.positions, c.cells, c.keep, c.cells.size() * 4);
        ASSERT_FALSE(whole.faces.empty());
        for (const std::size_t chunk : {1, 2, 3, 5, 8, 13}) {
            SCOPED_TRACE(chunk);
            const Surface chunked = extractSurface(c.positions, c.cells, c.keep, chunk);
            EXPECT_EQ(chunked.faces, whole.faces);
            EXPECT_EQ(chunked.cellOfFace, whole.cellOfFace);
            EXPECT_EQ(chunked.backFacesHidden, whole.backFacesHidden);
        }
    }
}

TEST(Surface, TwoThreadsFindWhatOneFinds) {
    // Big enough for the search to be shared between two threads, in a few runs or many; whole,
    // cut, and folded over itself at one face of its outside.
    // The kept cells alone are searched: enough of them are kept for two threads too.
    const korvel::testing::BlockMesh block = korvel::testing::makeBlock(22);
    std::vector<std::uint8_t> cut(block.cells.size());
    for (std::size_t i = 0; i < block.cells.size(); ++i) cut[i] = (i / 7) % 5 != 0 ? 1 : 0;
    ASSERT_GE(static_cast<std::size_t>(std::count(cut.begin(), cut.end(), 1)), kSurfaceCellsPerThread);
    // A cell on the inner side of an outside face, beside the cell already there.
    korvel::testing::BlockMesh folded = block;
    const Surface outside = extractSurface(block.positions, block.cells);
    Vec3 centre(0.0f);
    for (const std::int32_t id : block.cells[outside.cellOfFace[0]])
        centre += 0.25f * toVec3(block.positions[id]);
    folded.positions.push_back({centre.x, centre.y, centre.z});
    const auto& face = outside.faces[0];
    folded.cells.push_back(
        {face[0], face[1], face[2], static_cast<std::int32_t>(folded.positions.size() - 1)});
    // A cell with a corner that is not finite has no side to tell, whichever run it is filed in
    // (its smallest corner is among the last points, the last run's).
    korvel::testing::BlockMesh unbounded = block;
    unbounded.positions.push_back({NAN, 0, 0});
    const auto last = static_cast<std::int32_t>(block.positions.size());
    unbounded.cells.push_back({last - 3, last - 2, last - 1, last});
    struct Case {
        const char* what;
        const korvel::testing::BlockMesh& mesh;
        const std::uint8_t* keep;
        bool backFacesHidden;
    };
    const Case cases[] = {{"whole", block, nullptr, true},
                          {"cut", block, cut.data(), true},
                          {"folded", folded, nullptr, false},
                          {"a corner not finite", unbounded, nullptr, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // In one run, that is, on one thread.
        const Surface whole = extractSurface(c.mesh.positions, c.mesh.cells, c.keep, c.mesh.cells.size() * 4);
        EXPECT_EQ(whole.backFacesHidden, c.backFacesHidden);
        for (const std::size_t chunk : {4096, 65536}) {
            SCOPED_TRACE(chunk);
            const Surface shared = extractSurface(c.mesh.positions, c.mesh.cells, c.keep, chunk);
            EXPECT_EQ(shared.faces, whole.faces);
            EXPECT_EQ(shared.cellOfFace, whole.cellOfFace);
            EXPECT_EQ(shared.backFacesHidden, c.backFacesHidden);
        }
    }
}

TEST(Surface, ManyPointsAreWeldedAsFewAre) {
    // Enough points of their own (four a cell) for the search for coincident points to be
    // shared: each point is sent to the first one at its place, -0 and 0 alike, NaN nowhere.
    const korvel::testing::BlockMesh block = korvel::testing::makeBlock(14);
    std::vector<Position> positions;
    for (const Cell& cell : block.cells) {
        for (const std::int32_t id : cell) positions.push_back(block.positions[id]);
    }
    ASSERT_GE(positions.size(), kSurfaceCellsPerThread);
    positions[4][0] = -0.0f;
    positions[7] = {NAN, 1, 1};
    positions[9] = {NAN, 1, 1};
    std::map<std::array<float, 3>, std::int32_t> firstAt;
    std::vector<std::int32_t> expected(positions.size());
    for (std::size_t i = 0; i < positions.size(); ++i) {
        Position place = positions[i];
        for (float& v : place) v = v == 0.0f ? 0.0f : v;
        const auto id = static_cast<std::int32_t>(i);
        expected[i] = std::isnan(place[0]) ? id : firstAt.emplace(place, id).first->second;
    }
    EXPECT_EQ(coincidentPoints(positions), expected);
}

TEST(Surface, FacesComeInTheOrderOfTheirSortedCorners) {
    // The order every caller sees, from a plain sort of every face of every cell by its sorted
    // corners, then by the corner opposite it with its cell's side, then by its cell: faces
    // kept when met once, when three or more cells meet at them, and once when two cells lie on
    // the same side of them; cells with the same corners count once. A tangle of cells on a
    // few points has all of these, with both orientations, repeated cells and flat ones, and
    // enough cells for two threads. On 14 points a corner files hundreds of faces; on 60, a few
    // dozen, as in a mesh, and still met by many cells.
    std::vector<Position> positions;
    std::uint32_t state = 12345;
    const auto next = [&state] { return state = state * 1664525u + 1013904223u; };
    for (int i = 0; i < 60; ++i)
        positions.push_back(
            {float(next() % 1000) / 1000.0f, float(next() % 1000) / 1000.0f, float(next() % 1000) / 1000.0f});
    const auto tangle = [&](std::size_t count, std::uint32_t points) {
        std::vector<Cell> cells;
        while (cells.size() < count) {
            Cell cell{};
            for (std::int32_t& corner : cell) corner = static_cast<std::int32_t>(next() % points);
            cells.push_back(cell);
            if (next() % 8 == 0) cells.push_back({cell[1], cell[0], cell[3], cell[2]});
        }
        return cells;
    };
    const auto expected = [&](const std::vector<Cell>& cells) {
        struct Face {
            std::array<std::int32_t, 3> corners;
            std::uint32_t opposite;  // with the cell's side in its top bit
            std::uint32_t cellAndFace;
            bool operator<(const Face& o) const {
                return std::tie(corners, opposite, cellAndFace) <
                       std::tie(o.corners, o.opposite, o.cellAndFace);
            }
        };
        const int faces[4][3] = {{0, 1, 2}, {0, 3, 1}, {0, 2, 3}, {1, 3, 2}};
        std::vector<Face> all;
        for (std::uint32_t i = 0; i < cells.size(); ++i) {
            const Cell& c = cells[i];
            const double det = cellDeterminant(positions, c);
            for (std::uint32_t f = 0; f < 4; ++f) {
                std::array<std::int32_t, 3> k = {c[faces[f][0]], c[faces[f][1]], c[faces[f][2]]};
                std::uint32_t side = det < 0 ? 1 : 0;
                for (int a = 0; a < 2; ++a)
                    for (int b = 0; b < 2 - a; ++b)
                        if (k[b] > k[b + 1]) std::swap(k[b], k[b + 1]), side ^= 1;
                const auto opposite =
                    static_cast<std::uint32_t>(c[6 - faces[f][0] - faces[f][1] - faces[f][2]]);
                all.push_back({k, opposite | (side << 31), 4 * i + f});
            }
        }
        std::sort(all.begin(), all.end());
        std::vector<std::uint32_t> kept;
        for (std::size_t at = 0; at < all.size();) {
            std::size_t end = at;
            while (end < all.size() && all[end].corners == all[at].corners) ++end;
            std::vector<const Face*> distinct;
            const Face* same = nullptr;
            for (std::size_t k = at; k < end; ++k) {
                if (same == nullptr || all[k].opposite != same->opposite) same = &all[k];
                if (all[k].cellAndFace / 4 == same->cellAndFace / 4) distinct.push_back(&all[k]);
            }
            std::size_t count = distinct.size();
            if (count == 2) count = (distinct[0]->opposite >> 31) == (distinct[1]->opposite >> 31) ? 1 : 0;
            for (std::size_t k = 0; k < count; ++k) kept.push_back(distinct[k]->cellAndFace);
            at = end;
        }
        return kept;
    };
    const std::pair<std::size_t, std::uint32_t> tangles[] = {
        {300, 14}, {2 * kSurfaceCellsPerThread, 14}, {300, 60}, {2000, 60}};
    for (const auto& [count, points] : tangles) {
        const std::vector<Cell> cells = tangle(count, points);
        const std::vector<std::uint32_t> kept = expected(cells);
        ASSERT_FALSE(kept.empty());
        for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, kSurfaceFaceChunk}) {
            SCOPED_TRACE(::testing::Message()
                         << count << " cells on " << points << " points, chunks of " << chunk);
            const Surface surface = extractSurface(positions, cells, nullptr, chunk);
            ASSERT_EQ(surface.cellOfFace.size(), kept.size());
            for (std::size_t k = 0; k < kept.size(); ++k) {
                ASSERT_EQ(surface.cellOfFace[k], kept[k] / 4) << "face " << k;
                std::array<std::int32_t, 3> corners = surface.faces[k];
                std::array<std::int32_t, 3> face;
                const int faces[4][3] = {{0, 1, 2}, {0, 3, 1}, {0, 2, 3}, {1, 3, 2}};
                for (int j = 0; j < 3; ++j) face[j] = cells[kept[k] / 4][faces[kept[k] % 4][j]];
                std::sort(corners.begin(), corners.end());
                std::sort(face.begin(), face.end());
                ASSERT_EQ(corners, face) << "face " << k;
            }
        }
    }
}
