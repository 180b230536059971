/*
 * Turns the outer faces of quadratic cells into a soup of small flat triangles that follow the
 * faces' curvature. The cells' faces are listed with a key made from their corners, sorted so that
 * equal keys lie together, and those whose key occurs once are kept as boundary. Each kept face is
 * sampled on a regular grid through its shape functions, and the grid is cut into triangles. Node
 * order links the steps: the face tables, the gathered ids and the weights all run corners, sides,
 * middle.
 */
#include "mesh/curved_faces.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>

#include "mesh/surface.h"

namespace korvel {

namespace {

// One face of a cell kind: its corners in order round it (3 or 4), the node on each of its
// sides (side k from corner k to corner k + 1) and the node in its middle (-1: none).
struct FaceNodes {
    int corners;
    std::array<int, 4> corner;
    std::array<int, 4> side;
    int middle;
};

// Corners run counterclockwise seen from outside a right-handed cell, and the triangles made later
// keep that turn. Side nodes must follow the corners: tetrahedron face 0, 2, 1 has node 6 between
// 0 and 2, 5 between 2 and 1, and 4 between 1 and 0.
std::vector<FaceNodes> facesOf(QuadraticKind kind) {
    switch (kind) {
        case QuadraticKind::Tetra10:
            return {{3, {0, 2, 1, -1}, {6, 5, 4, -1}, -1},
                    {3, {0, 1, 3, -1}, {4, 8, 7, -1}, -1},
                    {3, {1, 2, 3, -1}, {5, 9, 8, -1}, -1},
                    {3, {0, 3, 2, -1}, {7, 9, 6, -1}, -1}};
        case QuadraticKind::Hexa20:
        case QuadraticKind::Hexa27: {
            const bool centred = kind == QuadraticKind::Hexa27;
            return {{4, {0, 4, 7, 3}, {16, 15, 19, 11}, centred ? 20 : -1},
                    {4, {1, 2, 6, 5}, {9, 18, 13, 17}, centred ? 21 : -1},
                    {4, {0, 1, 5, 4}, {8, 17, 12, 16}, centred ? 22 : -1},
                    {4, {3, 7, 6, 2}, {19, 14, 18, 10}, centred ? 23 : -1},
                    {4, {0, 3, 2, 1}, {11, 10, 9, 8}, centred ? 24 : -1},
                    {4, {4, 5, 6, 7}, {12, 13, 14, 15}, centred ? 25 : -1}};
        }
        case QuadraticKind::Wedge15:
        case QuadraticKind::Wedge18: {
            const bool centred = kind == QuadraticKind::Wedge18;
            return {{3, {0, 2, 1, -1}, {8, 7, 6, -1}, -1},
                    {3, {3, 4, 5, -1}, {9, 10, 11, -1}, -1},
                    {4, {0, 1, 4, 3}, {6, 13, 9, 12}, centred ? 15 : -1},
                    {4, {1, 2, 5, 4}, {7, 14, 10, 13}, centred ? 16 : -1},
                    {4, {2, 0, 3, 5}, {8, 12, 11, 14}, centred ? 17 : -1}};
        }
    }
    return {};
}

// `cell` counts within its block and `face` indexes the list facesOf gives for that block's kind,
// so a record leads back to its nodes after sorting.
struct FaceRecord {
    std::array<std::int32_t, 4> key;  // the corners' places, sorted (-1 last for a triangle)
    std::uint32_t block;
    std::uint32_t cell;
    std::uint32_t face;
};

// Weights of a face's nodes (corners, sides, middle) at parameter (u, v): for a triangle the
// barycentric u, v of corners 1 and 2; for a quadrilateral u, v in [0, 1] from corner 0.
void shapeWeights(const FaceNodes& face, double u, double v, double* weights) {
    // Each weight is 1 at its own node and 0 at the others: at u = 0.5, v = 0, w is 0.5, so the
    // corner weights vanish and weights[3] is 4 * 0.5 * 0.5 = 1.
    if (face.corners == 3) {
        const double w = 1.0 - u - v;
        weights[0] = w * (2.0 * w - 1.0);
        weights[1] = u * (2.0 * u - 1.0);
        weights[2] = v * (2.0 * v - 1.0);
        weights[3] = 4.0 * w * u;
        weights[4] = 4.0 * u * v;
        weights[5] = 4.0 * v * w;
        return;
    }
    // The quadrilateral formulas are written for [-1, 1], so u = 0, 0.5, 1 become -1, 0, 1.
    const double x = 2.0 * u - 1.0;
    const double y = 2.0 * v - 1.0;
    if (face.middle >= 0) {
        // Lagrange: the product of the quadratic that is 1 at -1, 0 or 1 along each direction.
        const auto l = [](double t, int at) {
            return at < 0 ? 0.5 * t * (t - 1.0) : at > 0 ? 0.5 * t * (t + 1.0) : 1.0 - t * t;
        };
        static const int kCorner[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        static const int kSide[4][2] = {{0, -1}, {1, 0}, {0, 1}, {-1, 0}};
        for (int k = 0; k < 4; ++k) weights[k] = l(x, kCorner[k][0]) * l(y, kCorner[k][1]);
        for (int k = 0; k < 4; ++k) weights[4 + k] = l(x, kSide[k][0]) * l(y, kSide[k][1]);
        weights[8] = l(x, 0) * l(y, 0);
        return;
    }
    // Serendipity.
    static const double kCorner[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    // Corner weights go negative inside the face: at the centre each is -0.25 and each side's is
    // 0.5, which still sum to 1.
    for (int k = 0; k < 4; ++k) {
        const double a = x * kCorner[k][0];
        const double b = y * kCorner[k][1];
        weights[k] = 0.25 * (1.0 + a) * (1.0 + b) * (a + b - 1.0);
    }
    weights[4] = 0.5 * (1.0 - x * x) * (1.0 - y);
    weights[5] = 0.5 * (1.0 + x) * (1.0 - y * y);
    weights[6] = 0.5 * (1.0 - x * x) * (1.0 + y);
    weights[7] = 0.5 * (1.0 - x) * (1.0 - y * y);
}

}  // namespace

// This is also the stride of a block's node array: it gives the cell count and the start of each
// cell's nodes.
int quadraticNodeCount(QuadraticKind kind) {
    switch (kind) {
        case QuadraticKind::Tetra10:
            return 10;
        case QuadraticKind::Hexa20:
            return 20;
        case QuadraticKind::Hexa27:
            return 27;
        case QuadraticKind::Wedge15:
            return 15;
        case QuadraticKind::Wedge18:
            return 18;
    }
    return 0;
}

TriangleSoup curvedBoundary(ArrayView<Position> positions, const std::vector<QuadraticBlock>& blocks,
                            int level, ArrayView<float> values) {
    // The cost grows with the square of the level: a triangular face gives level * level
    // triangles, a quadrilateral twice that, so 8192 at level 64.
    if (level < 1 || level > 64) throw std::invalid_argument("a curved face's level lies in [1, 64]");
    // Empty means no values are wanted; an array longer than the points is accepted and its tail
    // ignored.
    if (!values.empty() && values.size < positions.size)
        throw std::invalid_argument("values come one per point: " + std::to_string(positions.size));
    for (const QuadraticBlock& block : blocks) {
        if (block.nodes.size % static_cast<std::size_t>(quadraticNodeCount(block.kind)) != 0)
            throw std::invalid_argument("a block's nodes come " +
                                        std::to_string(quadraticNodeCount(block.kind)) + " a cell");
        // Every id is checked before any face is built, since the loops below index the points
        // without a check.
        for (const std::int32_t id : block.nodes) {
            if (id < 0 || static_cast<std::size_t>(id) >= positions.size)
                throw std::invalid_argument("a cell names point " + std::to_string(id) + " of " +
                                            std::to_string(positions.size));
        }
    }
    // Faces are matched by place rather than id, so cells that hold separate copies of the same
    // points still share a face. An empty result makes each id its own place.
    const std::vector<std::int32_t> welded = coincidentPoints(positions);
    const auto place = [&](std::int32_t id) {
        return welded.empty() ? id : welded[static_cast<std::size_t>(id)];
    };
    std::vector<std::vector<FaceNodes>> faces;
    std::vector<FaceRecord> records;
    for (std::uint32_t b = 0; b < blocks.size(); ++b) {
        faces.push_back(facesOf(blocks[b].kind));
        const auto n = static_cast<std::size_t>(quadraticNodeCount(blocks[b].kind));
        const std::size_t cells = blocks[b].nodes.size / n;
        for (std::uint32_t c = 0; c < cells; ++c) {
            const std::int32_t* nodes = blocks[b].nodes.data + c * n;
            for (std::uint32_t f = 0; f < faces[b].size(); ++f) {
                const FaceNodes& face = faces[b][f];
                FaceRecord record{{-1, -1, -1, -1}, b, c, f};
                for (int k = 0; k < face.corners; ++k)
                    record.key[static_cast<std::size_t>(k)] =
                        place(nodes[face.corner[static_cast<std::size_t>(k)]]);
                // Only the real corners are sorted, so a triangle with places 7, 2, 5 gets {2, 5,
                // 7, -1}. Neighbours list a shared face in different orders, and sorting makes
                // their keys equal. Side and middle nodes take no part in the match.
                std::sort(record.key.begin(), record.key.begin() + face.corners);
                records.push_back(record);
            }
        }
    }
    // Equal keys must be neighbours for the run search below. The output therefore follows key
    // order, not cell order.
    std::sort(records.begin(), records.end(),
              [](const FaceRecord& a, const FaceRecord& b) { return a.key < b.key; });
    // Running cell numbers across blocks: blocks of 3, 5 and 2 cells start at 0, 3 and 8.
    std::vector<std::uint32_t> firstCell(blocks.size(), 0);
    for (std::size_t b = 1; b < blocks.size(); ++b)
        firstCell[b] =
            firstCell[b - 1] +
            static_cast<std::uint32_t>(blocks[b - 1].nodes.size /
                                       static_cast<std::size_t>(quadraticNodeCount(blocks[b - 1].kind)));
    TriangleSoup soup;
    const bool withValues = !values.empty();
    for (std::size_t i = 0; i < records.size();) {
        std::size_t end = i + 1;
        while (end < records.size() && records[end].key == records[i].key) ++end;
        // A run of two or more is a face shared between cells, hence interior, and is skipped
        // whole.
        if (end - i != 1) {
            i = end;
            continue;
        }
        const FaceRecord& record = records[i];
        i = end;
        const FaceNodes& face = faces[record.block][record.face];
        const auto n = static_cast<std::size_t>(quadraticNodeCount(blocks[record.block].kind));
        const std::int32_t* nodes = blocks[record.block].nodes.data + record.cell * n;
        // Nine is the largest case, four corners, four sides and a middle. The order filled here
        // must match that of shapeWeights, which pairs with it by index.
        std::array<std::int32_t, 9> ids{};
        int count = 0;
        for (int k = 0; k < face.corners; ++k)
            ids[static_cast<std::size_t>(count++)] = nodes[face.corner[static_cast<std::size_t>(k)]];
        for (int k = 0; k < face.corners; ++k)
            ids[static_cast<std::size_t>(count++)] = nodes[face.side[static_cast<std::size_t>(k)]];
        if (face.middle >= 0) ids[static_cast<std::size_t>(count++)] = nodes[face.middle];
        // The grid's points: (level + 1)^2 for a quadrilateral, the lower triangle of it for a
        // triangle (i + j <= level).
        const int side = level + 1;
        // A triangle leaves the slots beyond its slanted side unused, which keeps one index
        // formula for both shapes: at level 2 it fills 6 of 9.
        std::vector<Vec3> grid(static_cast<std::size_t>(side * side));
        std::vector<float> gridValues(withValues ? grid.size() : 0);
        for (int j = 0; j <= level; ++j) {
            for (int k = 0; k <= level; ++k) {
                if (face.corners == 3 && j + k > level) continue;
                double weights[9];
                // k runs along u and j along v. On a side of the face the weights of nodes off
                // that side vanish, so two boundary faces that share a side's three nodes sample
                // the same curve there.
                shapeWeights(face, double(k) / level, double(j) / level, weights);
                // Sums are kept in double and narrowed once when stored.
                double p[3] = {0.0, 0.0, 0.0};
                double value = 0.0;
                for (int q = 0; q < count; ++q) {
                    const Position& at =
                        positions[static_cast<std::size_t>(ids[static_cast<std::size_t>(q)])];
                    for (int d = 0; d < 3; ++d) p[d] += weights[q] * at[static_cast<std::size_t>(d)];
                    if (withValues)
                        value +=
                            weights[q] * values[static_cast<std::size_t>(ids[static_cast<std::size_t>(q)])];
                }
                grid[static_cast<std::size_t>(j * side + k)] = Vec3(float(p[0]), float(p[1]), float(p[2]));
                if (withValues) gridValues[static_cast<std::size_t>(j * side + k)] = float(value);
            }
        }
        // A side of a small triangle is an edge of the face where both its ends lie on one of
        // the face's sides.
        const auto onSide = [&](int k0, int j0, int k1, int j1) {
            // Points (k, j) with j = 0 lie on the side from corner 0 to corner 1, and those with k
            // = 0 on the side that returns to corner 0. The last test differs by shape: a
            // triangle's third side is where j + k reaches the level.
            if (j0 == 0 && j1 == 0) return true;
            if (k0 == 0 && k1 == 0) return true;
            if (face.corners == 3) return j0 + k0 == level && j1 + k1 == level;
            return (k0 == level && k1 == level) || (j0 == level && j1 == level);
        };
        const auto emit = [&](std::array<std::array<int, 2>, 3> corners) {
            // Bit c stands for the side opposite corner c. At level 1 a quadrilateral's first
            // triangle (0,0), (1,0), (1,1) gets 5: bits 0 and 2 are set, while bit 1 is the
            // diagonal.
            std::uint8_t flags = 0;
            for (int c = 0; c < 3; ++c) {
                const auto& a = corners[static_cast<std::size_t>((c + 1) % 3)];
                const auto& b = corners[static_cast<std::size_t>((c + 2) % 3)];
                if (onSide(a[0], a[1], b[0], b[1])) flags |= std::uint8_t(1u << c);
            }
            for (const auto& corner : corners) {
                // Corners are copied, not shared, so each triangle adds three positions, and three
                // values if wanted, against one cell number and one flag byte. These arrays must
                // grow together.
                const auto at = static_cast<std::size_t>(corner[1] * side + corner[0]);
                soup.positions.push_back(grid[at]);
                if (withValues) soup.values.push_back(gridValues[at]);
            }
            soup.cellOfTriangle.push_back(firstCell[record.block] + record.cell);
            soup.edgeFlags.push_back(flags);
        };
        for (int j = 0; j < level; ++j) {
            for (int k = 0; k < level; ++k) {
                if (face.corners == 3) {
                    // Squares on or past the slanted side hold no part of the triangle. Those just
                    // inside give one triangle and the rest two: level 2 makes 3 + 1 = 4.
                    if (j + k >= level) continue;
                    emit({{{k, j}, {k + 1, j}, {k, j + 1}}});
                    if (j + k + 1 < level) emit({{{k + 1, j}, {k + 1, j + 1}, {k, j + 1}}});
                } else {
                    // Both halves use the diagonal from (k, j) to (k + 1, j + 1) and turn the same
                    // way, so they meet without a gap.
                    emit({{{k, j}, {k + 1, j}, {k + 1, j + 1}}});
                    emit({{{k, j}, {k + 1, j + 1}, {k, j + 1}}});
                }
            }
        }
    }
    return soup;
}

}  // namespace korvel
