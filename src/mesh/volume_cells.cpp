/*
 * Matches the faces of tetrahedra to find the cell across each one, and packs the kept cells into
 * arrays of planes, linear fields, neighbours and boundary faces. packVolumeCells checks its
 * input, numbers the kept cells while measuring their box, has coincident points welded and faces
 * matched, then fills the arrays in mesh order. faceNeighbours answers in mesh indices, which that
 * last pass turns into packed numbers. It indexes by point id without checking, so the ids have to
 * be checked before it is called.
 */
#include "mesh/volume_cells.h"

#include <algorithm>
#include <cmath>
#include <glm/glm.hpp>
#include <limits>
#include <stdexcept>
#include <string>

#include "mesh/surface.h"

namespace korvel {

namespace {

// Corners of face k (opposite corner k), in an order whose winding is fixed up afterwards.
constexpr int kFaceCorners[4][3] = {{1, 2, 3}, {0, 3, 2}, {0, 1, 3}, {0, 2, 1}};

// One face as one kept cell sees it. The lowest corner is not stored, since the records are
// grouped by it; the other two are sorted, so that cells listing a shared face in different orders
// give equal pairs.
struct FaceRecord {
    std::int32_t mid;
    std::int32_t high;
    // Cell 5, face 2 is stored as 22, and 22 / 4 and 22 % 4 give the two back. The number has to
    // fit a signed 32-bit integer, which allows 2^29 cells.
    std::int32_t cellFace;  // cell * 4 + face
};

}  // namespace

std::vector<std::array<std::int32_t, 4>> faceNeighbours(ArrayView<Cell> cells, std::size_t pointCount,
                                                        const std::uint8_t* keep,
                                                        const std::vector<std::int32_t>& welded) {
    std::vector<std::array<std::int32_t, 4>> neighbours(cells.size, {-1, -1, -1, -1});
    const auto place = [&](std::int32_t id) {
        return welded.empty() ? id : welded[static_cast<std::size_t>(id)];
    };
    // Faces are gathered by their lowest corner (a counting sort), then sorted within each
    // gathering by the other two: linear in the faces but for small sorts.
    std::vector<std::int32_t> start(pointCount + 1, 0);
    const auto kept = [&](std::size_t c) { return keep == nullptr || keep[c] != 0; };
    for (std::size_t c = 0; c < cells.size; ++c) {
        if (!kept(c)) continue;
        for (const auto& face : kFaceCorners) {
            const std::int32_t low =
                std::min({place(cells[c][face[0]]), place(cells[c][face[1]]), place(cells[c][face[2]])});
            // Counting one slot up lets the running sum leave in start[p] the first record of
            // group p: group sizes 2, 0, 3 become 0, 2, 2, 5.
            ++start[static_cast<std::size_t>(low) + 1];
        }
    }
    for (std::size_t i = 0; i < pointCount; ++i) start[i + 1] += start[i];
    std::vector<FaceRecord> records(static_cast<std::size_t>(start[pointCount]));
    // The write positions advance in a copy, because the sorting pass still needs the group bounds
    // in `start`.
    std::vector<std::int32_t> fill(start.begin(), start.end() - 1);
    for (std::size_t c = 0; c < cells.size; ++c) {
        if (!kept(c)) continue;
        for (int k = 0; k < 4; ++k) {
            std::int32_t v[3] = {place(cells[c][kFaceCorners[k][0]]), place(cells[c][kFaceCorners[k][1]]),
                                 place(cells[c][kFaceCorners[k][2]])};
            std::sort(v, v + 3);
            records[static_cast<std::size_t>(fill[static_cast<std::size_t>(v[0])]++)] = {
                v[1], v[2], static_cast<std::int32_t>(c * 4 + static_cast<std::size_t>(k))};
        }
    }
    for (std::size_t p = 0; p < pointCount; ++p) {
        const auto first = records.begin() + start[p];
        const auto last = records.begin() + start[p + 1];
        std::sort(first, last, [](const FaceRecord& a, const FaceRecord& b) {
            return a.mid != b.mid ? a.mid < b.mid : a.high < b.high;
        });
        for (auto it = first; it != last;) {
            auto end = it + 1;
            while (end != last && end->mid == it->mid && end->high == it->high) ++end;
            // A run of one is a boundary face, and a run of three or more has no single cell
            // beyond it; both keep the -1 set at the start. The pair 22 and 41 sets
            // neighbours[5][2] to 10 and neighbours[10][1] to 5.
            if (end - it == 2) {
                const std::int32_t a = it->cellFace;
                const std::int32_t b = (it + 1)->cellFace;
                neighbours[static_cast<std::size_t>(a / 4)][static_cast<std::size_t>(a % 4)] = b / 4;
                neighbours[static_cast<std::size_t>(b / 4)][static_cast<std::size_t>(b % 4)] = a / 4;
            }
            it = end;
        }
    }
    return neighbours;
}

VolumeCells packVolumeCells(ArrayView<Position> positions, ArrayView<Cell> cells, ArrayView<float> values,
                            bool perCell, const std::uint8_t* keep) {
    const std::size_t wanted = values.empty() ? 0 : perCell ? cells.size : positions.size;
    if (values.size < wanted) {
        throw std::invalid_argument("values come one per " + std::string(perCell ? "cell: " : "point: ") +
                                    std::to_string(wanted));
    }
    for (const Cell& cell : cells) {
        for (const std::int32_t id : cell) {
            if (id < 0 || static_cast<std::size_t>(id) >= positions.size)
                throw std::invalid_argument("a cell names point " + std::to_string(id) + " of " +
                                            std::to_string(positions.size));
        }
    }
    const auto kept = [&](std::size_t c) { return keep == nullptr || keep[c] != 0; };
    VolumeCells packed;
    // The middle of the kept cells' box, in double precision.
    glm::dvec3 low(std::numeric_limits<double>::infinity());
    glm::dvec3 high(-std::numeric_limits<double>::infinity());
    std::vector<std::int32_t> number(cells.size, -1);
    std::int32_t count = 0;
    for (std::size_t c = 0; c < cells.size; ++c) {
        if (!kept(c)) continue;
        number[c] = count++;
        for (const std::int32_t id : cells[c]) {
            const Position& p = positions[static_cast<std::size_t>(id)];
            const glm::dvec3 q(p[0], p[1], p[2]);
            // A corner that is not finite would spoil the box, so it is left out; its cell keeps
            // its number all the same.
            if (!std::isfinite(q.x) || !std::isfinite(q.y) || !std::isfinite(q.z)) continue;
            low = glm::min(low, q);
            high = glm::max(high, q);
        }
    }
    // low.x is still above high.x when no finite corner was found.
    const glm::dvec3 origin = count > 0 && low.x <= high.x ? (low + high) * 0.5 : glm::dvec3(0.0);
    packed.origin = Vec3(origin);
    const std::vector<std::int32_t> welded = coincidentPoints(positions);
    const auto allNeighbours = faceNeighbours(cells, positions.size, keep, welded);
    packed.planes.reserve(static_cast<std::size_t>(count) * 4);
    packed.field.reserve(static_cast<std::size_t>(count));
    packed.neighbours.reserve(static_cast<std::size_t>(count));
    float lowValue = std::numeric_limits<float>::infinity();
    float highValue = -std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (std::size_t c = 0; c < cells.size; ++c) {
        if (!kept(c)) continue;
        glm::dvec3 p[4];
        for (int k = 0; k < 4; ++k) {
            const Position& q = positions[static_cast<std::size_t>(cells[c][k])];
            p[k] = glm::dvec3(q[0], q[1], q[2]) - origin;
        }
        // Outward normals: each face's normal points away from the corner opposite it.
        for (int k = 0; k < 4; ++k) {
            const glm::dvec3& a = p[kFaceCorners[k][0]];
            glm::dvec3 n = glm::cross(p[kFaceCorners[k][1]] - a, p[kFaceCorners[k][2]] - a);
            // A positive product means that n points towards corner k, into the cell.
            if (glm::dot(n, p[k] - a) > 0.0) n = -n;
            // The boundary step below reads these back as the last four planes, so each cell has
            // to push exactly four, in the order of k.
            packed.planes.push_back({float(n.x), float(n.y), float(n.z), float(glm::dot(n, a))});
        }
        std::array<float, 4> field{0.0f, 0.0f, 0.0f, 0.0f};
        if (perCell && !values.empty()) {
            field[3] = values[c];
        } else if (!values.empty()) {
            double f[4];
            for (int k = 0; k < 4; ++k) f[k] = values[static_cast<std::size_t>(cells[c][k])];
            // Rows of the edge matrix from corner 0; the gradient solves E g = (f_k - f_0).
            const glm::dmat3 edges(p[1] - p[0], p[2] - p[0], p[3] - p[0]);  // columns
            const double volume = glm::determinant(edges);
            const glm::dvec3 rise(f[1] - f[0], f[2] - f[0], f[3] - f[0]);
            if (volume != 0.0 && std::isfinite(volume)) {
                // The edges are columns, so the transpose has them as rows, and each row times g
                // is the rise along that edge.
                const glm::dvec3 g = glm::inverse(glm::transpose(edges)) * rise;
                // Carries the value from corner 0 to the origin: f[0] = 3, g = (2, 0, 0) and p[0]
                // = (1, 0, 0) give w = 1, and 2 * 1 + 1 is 3 again.
                field = {float(g.x), float(g.y), float(g.z), float(f[0] - glm::dot(g, p[0]))};
            } else {
                field[3] = nan;
            }
            for (int k = 0; k < 4; ++k) {
                if (!std::isfinite(f[k])) field[3] = nan;
            }
        }
        // Narrowing to float can overflow where the doubles were finite. Clearing the gradient
        // leaves w as the only mark of such a cell.
        if (!std::isfinite(field[0]) || !std::isfinite(field[1]) || !std::isfinite(field[2]) ||
            !std::isfinite(field[3])) {
            field = {0.0f, 0.0f, 0.0f, nan};
        }
        if (std::isfinite(field[3])) {
            const auto consider = [&](double v) {
                lowValue = std::min(lowValue, float(v));
                highValue = std::max(highValue, float(v));
            };
            // A linear field has its extremes at the corners, while w is its value at the origin,
            // which may lie outside the cell.
            if (perCell || values.empty()) {
                consider(field[3]);
            } else {
                for (int k = 0; k < 4; ++k) consider(values[static_cast<std::size_t>(cells[c][k])]);
            }
        }
        packed.field.push_back(field);
        std::array<std::int32_t, 4> across = allNeighbours[c];
        for (int k = 0; k < 4; ++k) {
            // faceNeighbours records kept cells only, so a mesh index found here has a packed
            // number.
            if (across[k] >= 0) across[k] = number[static_cast<std::size_t>(across[k])];
            if (across[k] >= 0) continue;
            // A boundary face, wound so that its normal by the right hand points outward.
            const std::array<float, 4>& plane =
                packed.planes[packed.planes.size() - 4 + static_cast<std::size_t>(k)];
            const glm::dvec3 a = p[kFaceCorners[k][0]];
            glm::dvec3 b = p[kFaceCorners[k][1]];
            glm::dvec3 d = p[kFaceCorners[k][2]];
            if (glm::dot(glm::cross(b - a, d - a), glm::dvec3(plane[0], plane[1], plane[2])) < 0.0)
                std::swap(b, d);
            packed.boundaryCorners.push_back(Vec3(a));
            packed.boundaryCorners.push_back(Vec3(b));
            packed.boundaryCorners.push_back(Vec3(d));
            packed.boundaryCell.push_back(number[c]);
        }
        packed.neighbours.push_back(across);
    }
    // With no finite value the bounds are still infinite and crossed, and the range keeps its
    // default.
    if (lowValue <= highValue) packed.valueRange = {lowValue, highValue};
    return packed;
}

}  // namespace korvel
