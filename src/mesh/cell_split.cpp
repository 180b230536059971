#include "mesh/cell_split.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <string>

#include "base/concurrency.h"
#include "mesh/double_vectors.h"
#include "mesh/edge_flags.h"

namespace korvel {

namespace {

using Face = std::array<int, 4>;  // a triangle's fourth entry is -1

// Every face wound outward for a cell of positive volume in VTK's numbering. The surface code's
// tables (korvel.core.cell_kinds) list a wedge's bottom triangle the other way round; the
// order of the cones is theirs, so that the split is the one made before it was native.
constexpr std::array<Face, 6> kHexahedronFaces = {
    {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}}};
constexpr std::array<Face, 5> kWedgeFaces = {
    {{0, 1, 2, -1}, {3, 4, 5, -1}, {0, 1, 4, 3}, {1, 2, 5, 4}, {2, 0, 3, 5}}};
// Whether a face of kWedgeFaces is listed inward (its cones are still made in that order).
constexpr std::array<bool, 5> kWedgeFaceInward = {true, false, false, false, false};
constexpr std::array<Face, 5> kPyramidFaces = {
    {{0, 1, 2, 3}, {0, 1, 4, -1}, {1, 2, 4, -1}, {2, 3, 4, -1}, {3, 0, 4, -1}}};

constexpr int kMaxCorners = 8;
constexpr int kMaxTriangles = 12;

struct Kind {
    int corners;
    int pieces;
    const Face* faces;
    int faceCount;
    const bool* inward;  // null: every face outward
    std::array<std::array<bool, kMaxCorners>, kMaxCorners> adjacent{};
};

Kind describe(SplitKind kind) {
    Kind k{};
    switch (kind) {
        case SplitKind::Hexahedron:
            k = {8, 12, kHexahedronFaces.data(), 6, nullptr, {}};
            break;
        case SplitKind::Wedge:
            k = {6, 8, kWedgeFaces.data(), 5, kWedgeFaceInward.data(), {}};
            break;
        case SplitKind::Pyramid:
            k = {5, 2, kPyramidFaces.data(), 5, nullptr, {}};
            break;
    }
    for (int f = 0; f < k.faceCount; ++f) {
        const Face& face = k.faces[f];
        const int sides = face[3] < 0 ? 3 : 4;
        for (int s = 0; s < sides; ++s) {
            const int a = face[static_cast<std::size_t>(s)];
            const int b = face[static_cast<std::size_t>((s + 1) % sides)];
            k.adjacent[static_cast<std::size_t>(a)][static_cast<std::size_t>(b)] = true;
            k.adjacent[static_cast<std::size_t>(b)][static_cast<std::size_t>(a)] = true;
        }
    }
    return k;
}

// The two triangles of quadrilateral (a, b, c, d): along a-c when its corner of smallest place
// is a or c (or `choice` is 1), along b-d otherwise (or where `choice` is 0).
void cutQuad(const std::int32_t q[4], const std::int32_t places[4], int choice, std::int32_t first[3],
             std::int32_t second[3]) {
    int smallest = 0;
    for (int k = 1; k < 4; ++k) {
        if (places[k] < places[smallest]) smallest = k;
    }
    const bool alongAC = choice >= 0 ? choice == 1 : smallest % 2 == 0;
    if (alongAC) {
        first[0] = q[0], first[1] = q[1], first[2] = q[2];
        second[0] = q[0], second[1] = q[2], second[2] = q[3];
    } else {
        first[0] = q[1], first[1] = q[2], first[2] = q[3];
        second[0] = q[1], second[1] = q[3], second[2] = q[0];
    }
}

// A plane a triangle lies in, its normal towards the inside of the cell: inside where
// dot(normal, x) > offset.
struct HalfSpace {
    Point3d normal;
    double offset;
};

// A point strictly inside every half-space, when they share one: the mean of the corners of
// their common part (found as the points where three planes meet that no half-space cuts
// away). False when there is none, or it has no volume.
bool pointInside(const HalfSpace* spaces, int count, double size, Point3d& found) {
    Point3d sum = {0.0, 0.0, 0.0};
    int corners = 0;
    for (int i = 0; i < count; ++i) {
        for (int j = i + 1; j < count; ++j) {
            const Point3d nij = cross(spaces[i].normal, spaces[j].normal);
            for (int k = j + 1; k < count; ++k) {
                const double det = dot(spaces[k].normal, nij);
                const double scale = std::sqrt(dot(spaces[i].normal, spaces[i].normal) *
                                               dot(spaces[j].normal, spaces[j].normal) *
                                               dot(spaces[k].normal, spaces[k].normal));
                if (!(std::abs(det) > 1e-12 * scale)) continue;
                // Cramer's rule for the point on all three planes.
                const Point3d njk = cross(spaces[j].normal, spaces[k].normal);
                const Point3d nki = cross(spaces[k].normal, spaces[i].normal);
                Point3d p;
                for (int a = 0; a < 3; ++a)
                    p[a] =
                        (spaces[i].offset * njk[a] + spaces[j].offset * nki[a] + spaces[k].offset * nij[a]) /
                        det;
                bool kept = true;
                for (int t = 0; t < count && kept; ++t) {
                    const double length = std::sqrt(dot(spaces[t].normal, spaces[t].normal));
                    kept = dot(spaces[t].normal, p) - spaces[t].offset >= -1e-9 * length * size;
                }
                if (!kept) continue;
                for (int a = 0; a < 3; ++a) sum[a] += p[a];
                ++corners;
            }
        }
    }
    if (corners == 0) return false;
    for (int a = 0; a < 3; ++a) found[a] = sum[a] / corners;
    for (int t = 0; t < count; ++t) {
        if (!(dot(spaces[t].normal, found) > spaces[t].offset)) return false;
    }
    return true;
}

template <class Real>
Point3d at(const Real* points, std::int32_t id) {
    const Real* p = points + 3 * static_cast<std::size_t>(id);
    return {double(p[0]), double(p[1]), double(p[2])};
}

template <class Real, class Index>
void splitRange(const Kind& kind, const Real* points, const Index* corners, std::size_t count,
                std::size_t begin, std::size_t end, std::int32_t firstApex, const std::int32_t* place,
                const std::int8_t* baseChoice, Real* apexes, Cell* tets, std::uint8_t* edgeMasks) {
    const auto nc = static_cast<std::size_t>(kind.corners);
    for (std::size_t i = begin; i < end; ++i) {
        std::int32_t ids[kMaxCorners];
        for (std::size_t k = 0; k < nc; ++k) ids[k] = static_cast<std::int32_t>(corners[i * nc + k]);
        std::int32_t places[kMaxCorners];
        for (std::size_t k = 0; k < nc; ++k) places[k] = place != nullptr ? place[ids[k]] : ids[k];
        // The triangles the cones stand on, in the order of the pieces, and whether each is
        // wound outward.
        std::int32_t triangles[kMaxTriangles][3];
        std::int32_t localTriangles[kMaxTriangles][3];  // the same as corner numbers of the cell
        bool inward[kMaxTriangles];
        int made = 0;
        for (int f = 0; f < kind.faceCount; ++f) {
            const Face& face = kind.faces[f];
            if (kind.corners == 5 && face[3] < 0) continue;  // a pyramid's cones stand on its base only
            const bool in = kind.inward != nullptr && kind.inward[f];
            if (face[3] < 0) {
                for (int s = 0; s < 3; ++s) localTriangles[made][s] = face[static_cast<std::size_t>(s)];
                inward[made++] = in;
                continue;
            }
            std::int32_t q[4], qp[4];
            for (int s = 0; s < 4; ++s) {
                q[s] = face[static_cast<std::size_t>(s)];
                qp[s] = places[face[static_cast<std::size_t>(s)]];
            }
            const int choice = baseChoice != nullptr ? baseChoice[i] : -1;
            cutQuad(q, qp, choice, localTriangles[made], localTriangles[made + 1]);
            inward[made] = inward[made + 1] = in;
            made += 2;
        }
        for (int t = 0; t < made; ++t) {
            for (int s = 0; s < 3; ++s) triangles[t][s] = ids[localTriangles[t][s]];
        }
        // A cell that names one point twice: its tetrahedra's corners are told by their first
        // place in the cell, as for any cell; otherwise by the triangles they stand on.
        bool repeats = false;
        for (std::size_t a = 0; a < nc && !repeats; ++a) {
            for (std::size_t b = a + 1; b < nc; ++b) repeats = repeats || ids[a] == ids[b];
        }
        std::int32_t apex = ids[kind.corners == 5 ? 4 : 0];
        Point3d apexAt = at(points, apex);
        if (kind.corners != 5) {
            apex = firstApex + static_cast<std::int32_t>(i);
            Point3d mean = {0.0, 0.0, 0.0};
            for (std::size_t k = 0; k < nc; ++k) {
                const Point3d p = at(points, ids[k]);
                for (int a = 0; a < 3; ++a) mean[a] += p[a];
            }
            for (int a = 0; a < 3; ++a) mean[a] /= static_cast<double>(nc);
            // Each triangle's plane, its normal towards the inside for a cell listed with
            // positive volume; the cell's orientation from the mean's side of them all.
            HalfSpace spaces[kMaxTriangles];
            int planes = 0;
            double facing = 0.0;
            for (int t = 0; t < made; ++t) {
                const Point3d a = at(points, triangles[t][0]);
                Point3d n = cross(sub(at(points, triangles[t][1]), a), sub(at(points, triangles[t][2]), a));
                if (!inward[t]) n = {-n[0], -n[1], -n[2]};
                if (!(dot(n, n) > 0.0)) continue;
                spaces[planes++] = {n, dot(n, a)};
                facing += dot(n, mean) - dot(n, a);
            }
            bool seen = true;
            for (int t = 0; t < planes; ++t) {
                if (facing < 0.0)
                    spaces[t] = {{-spaces[t].normal[0], -spaces[t].normal[1], -spaces[t].normal[2]},
                                 -spaces[t].offset};
                if (dot(spaces[t].normal, mean) < spaces[t].offset) seen = false;
            }
            apexAt = mean;
            if (!seen && std::isfinite(facing)) {
                double size = 0.0;
                for (std::size_t k = 1; k < nc; ++k) {
                    const Point3d d = sub(at(points, ids[k]), at(points, ids[0]));
                    size = std::max(size, std::sqrt(dot(d, d)));
                }
                Point3d inside;
                if (pointInside(spaces, planes, size, inside)) apexAt = inside;
            }
            Real* out = apexes + 3 * i;
            for (int a = 0; a < 3; ++a) out[a] = static_cast<Real>(apexAt[a]);
            for (int a = 0; a < 3; ++a) apexAt[a] = double(out[a]);
        }
        for (int t = 0; t < made; ++t) {
            Cell tet = {triangles[t][0], triangles[t][1], triangles[t][2], apex};
            // Positive volume, in double precision, as the corners are stored.
            const Point3d v0 = at(points, tet[0]);
            const Point3d e1 = sub(at(points, tet[1]), v0);
            const Point3d e2 = sub(at(points, tet[2]), v0);
            const Point3d e3 = sub(apexAt, v0);
            const bool swapped = dot(e1, cross(e2, e3)) < 0.0;
            if (swapped) std::swap(tet[2], tet[3]);
            int local[4] = {localTriangles[t][0], localTriangles[t][1], localTriangles[t][2],
                            kind.corners == 5 ? 4 : -1};
            if (swapped) std::swap(local[2], local[3]);
            for (int c = 0; c < 4 && repeats; ++c) {
                local[c] = -1;
                for (int k = 0; k < kind.corners; ++k) {
                    if (ids[k] == tet[static_cast<std::size_t>(c)]) {
                        local[c] = k;
                        break;
                    }
                }
            }
            std::uint8_t mask = 0;
            for (std::size_t e = 0; e < kTetEdges.size(); ++e) {
                const int a = local[kTetEdges[e][0]];
                const int b = local[kTetEdges[e][1]];
                if (a >= 0 && b >= 0 &&
                    kind.adjacent[static_cast<std::size_t>(a)][static_cast<std::size_t>(b)])
                    mask |= static_cast<std::uint8_t>(1u << e);
            }
            const std::size_t row = static_cast<std::size_t>(t) * count + i;
            tets[row] = tet;
            edgeMasks[row] = mask;
        }
    }
}

}  // namespace

int splitPieces(SplitKind kind) { return describe(kind).pieces; }
int splitCorners(SplitKind kind) { return describe(kind).corners; }

template <class Real, class Index>
void splitCells(SplitKind kind, const Real* points, std::size_t pointCount, const Index* corners,
                std::size_t count, std::int32_t firstApex, const std::int32_t* place,
                const std::int8_t* baseChoice, Real* apexes, Cell* tets, std::uint8_t* edgeMasks) {
    const Kind described = describe(kind);
    const std::size_t values = count * static_cast<std::size_t>(described.corners);
    for (std::size_t k = 0; k < values; ++k) {
        const Index id = corners[k];
        if (id < 0 || static_cast<std::size_t>(id) >= pointCount ||
            (place != nullptr && (place[id] < 0 || static_cast<std::size_t>(place[id]) >= pointCount)))
            throw std::invalid_argument(
                "cell " + std::to_string(k / static_cast<std::size_t>(described.corners)) + " has corner " +
                std::to_string(id) + ", outside [0, " + std::to_string(pointCount) + ")");
    }
    const auto range = [&](std::size_t begin, std::size_t end) {
        splitRange(described, points, corners, count, begin, end, firstApex, place, baseChoice, apexes, tets,
                   edgeMasks);
    };
    constexpr std::size_t kCellsPerThread = 20000;
    if (count < 2 * kCellsPerThread) {
        range(0, count);
        return;
    }
    const std::size_t half = count / 2;
    runBoth([&] { range(0, half); }, [&] { range(half, count); });
}

#define KORVEL_SPLIT_CELLS(Real, Index)                                                                   \
    template void splitCells<Real, Index>(SplitKind, const Real*, std::size_t, const Index*, std::size_t, \
                                          std::int32_t, const std::int32_t*, const std::int8_t*, Real*,   \
                                          Cell*, std::uint8_t*);
KORVEL_SPLIT_CELLS(float, std::int32_t)
KORVEL_SPLIT_CELLS(float, std::int64_t)
KORVEL_SPLIT_CELLS(double, std::int32_t)
KORVEL_SPLIT_CELLS(double, std::int64_t)
#undef KORVEL_SPLIT_CELLS

}  // namespace korvel
