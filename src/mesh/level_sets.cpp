#include "mesh/level_sets.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "base/concurrency.h"
#include "mesh/surface.h"

namespace korvel {

namespace {

// Below this many cells, or points, a second thread costs more than it saves.
constexpr std::size_t kCellsPerThread = 50000;
constexpr std::size_t kPointsPerThread = 100000;

// `pass(first, last)` over the points [0, count): in two halves at once when there are enough
// of them. Each point's result is its own, so the halves give what one pass would.
template <class Pass>
void overPoints(std::size_t count, const Pass& pass) {
    if (count < 2 * kPointsPerThread) {
        pass(std::size_t{0}, count);
        return;
    }
    const std::size_t half = count / 2;
    runBoth([&] { pass(std::size_t{0}, half); }, [&] { pass(half, count); });
}

using DVec3 = glm::dvec3;

DVec3 at(ArrayView<Position> positions, std::int32_t id) {
    const Position& p = positions[static_cast<std::size_t>(id)];
    return DVec3(p[0], p[1], p[2]);
}

// A corner of a piece: where an edge of the cell meets the zero set, with its value.
struct Corner {
    DVec3 position;
    double value = 0.0;
};

class SoupWriter {
public:
    SoupWriter(TriangleSoup& soup, const FieldValues& field) : m_soup(soup), m_field(field) {}

    bool pointValues() const { return !m_field.values.empty() && !m_field.perCell; }

    double pointValue(std::int32_t id) const { return m_field.values[static_cast<std::size_t>(id)]; }

    // Adds the triangle (a, b, c), turned so that its right-hand normal points to the side of
    // `reference` that `towards` says (+1: the reference's side, -1: away from it). Triangles
    // without area are left out.
    void add(const Corner& a, Corner b, Corner c, const DVec3& reference, double towards,
             std::uint32_t cell) {
        const DVec3 normal = glm::cross(b.position - a.position, c.position - a.position);
        if (normal == DVec3(0.0)) return;
        if (glm::dot(normal, reference - a.position) * towards < 0.0) std::swap(b, c);
        const Corner* corners[3] = {&a, &b, &c};
        for (const Corner* corner : corners) m_soup.positions.push_back(Vec3(corner->position));
        if (!m_field.values.empty()) {
            if (m_field.perCell) {
                m_soup.values.insert(m_soup.values.end(), 3, m_field.values[cell]);
            } else {
                for (const Corner* corner : corners)
                    m_soup.values.push_back(static_cast<float>(corner->value));
            }
        }
        m_soup.cellOfTriangle.push_back(cell);
    }

private:
    TriangleSoup& m_soup;
    const FieldValues& m_field;
};

// Where the linear interpolant along the edge (a, b) is zero, computed from the endpoint with
// the smaller index so that the cells sharing the edge agree on the point to the last bit.
// Written as a(1 - t) + b t, so an endpoint where the distance is zero is met exactly.
Corner edgeZero(ArrayView<Position> positions, const SoupWriter& writer, std::int32_t ia, std::int32_t ib,
                double da, double db) {
    if (ia > ib) {
        std::swap(ia, ib);
        std::swap(da, db);
    }
    const double t = da / (da - db);
    Corner corner;
    corner.position = at(positions, ia) * (1.0 - t) + at(positions, ib) * t;
    if (writer.pointValues()) corner.value = writer.pointValue(ia) * (1.0 - t) + writer.pointValue(ib) * t;
    return corner;
}

// A face of a cell that lies in the zero set, its corners' ids in increasing order.
using FlatFace = std::array<std::int32_t, 3>;

FlatFace sortedFace(std::int32_t a, std::int32_t b, std::int32_t c) {
    FlatFace face = {a, b, c};
    std::sort(face.begin(), face.end());
    return face;
}

// A face of a cell lying in the zero set, with the cell's fourth corner above it: drawn only
// when no cell below has the same face, which it then gives itself.
struct FaceAbove {
    FlatFace face;
    std::uint32_t cell;
    int corners[3];  // the face's corners in the cell
    int above;       // the fourth corner
};

struct RangeResult {
    TriangleSoup soup;
    std::vector<FlatFace> facesBelow;
    std::vector<FaceAbove> facesAbove;
};

// Each point's side, a byte apiece, so that the pass over the cells (most of which the zero set
// misses) reads a few bytes per cell rather than four doubles.
enum Side : std::uint8_t { kBelow = 1, kOn = 2, kNotFinite = 4 };

std::vector<std::uint8_t> sides(const std::vector<double>& distance) {
    std::vector<std::uint8_t> side(distance.size());
    overPoints(distance.size(), [&](std::size_t first, std::size_t last) {
        for (std::size_t i = first; i < last; ++i) {
            const double d = distance[i];
            side[i] = static_cast<std::uint8_t>(!std::isfinite(d) ? kNotFinite
                                                : d < 0.0         ? kBelow
                                                : d == 0.0        ? kOn
                                                                  : 0);
        }
    });
    return side;
}

void zeroSetRange(ArrayView<Position> positions, ArrayView<Cell> cells, const std::vector<double>& distance,
                  const std::vector<std::uint8_t>& side, const FieldValues& field, std::size_t first,
                  std::size_t last, RangeResult& result) {
    SoupWriter writer(result.soup, field);
    for (std::size_t c = first; c < last; ++c) {
        const Cell& cell = cells[c];
        const std::uint8_t s0 = side[static_cast<std::size_t>(cell[0])],
                           s1 = side[static_cast<std::size_t>(cell[1])];
        const std::uint8_t s2 = side[static_cast<std::size_t>(cell[2])],
                           s3 = side[static_cast<std::size_t>(cell[3])];
        const unsigned any = s0 | s1 | s2 | s3;
        // Wholly above, wholly below, or with a corner that is not finite: nothing here.
        if (any == 0 || (s0 & s1 & s2 & s3 & kBelow) || (any & kNotFinite)) continue;
        double d[4];
        int below[4], above[4], zero[4];
        int nBelow = 0, nAbove = 0, nZero = 0;
        for (int k = 0; k < 4; ++k) {
            d[k] = distance[static_cast<std::size_t>(cell[k])];
            (d[k] < 0.0 ? below[nBelow++] : above[nAbove++]) = k;
            if (d[k] == 0.0) zero[nZero++] = k;
        }
        if (nZero == 3) {
            const FlatFace face = sortedFace(cell[zero[0]], cell[zero[1]], cell[zero[2]]);
            if (nBelow == 1) {
                result.facesBelow.push_back(face);
            } else {
                result.facesAbove.push_back({face,
                                             static_cast<std::uint32_t>(c),
                                             {zero[0], zero[1], zero[2]},
                                             6 - zero[0] - zero[1] - zero[2]});
                continue;
            }
        }
        if (nBelow == 0 || nAbove == 0) continue;
        // The corner furthest from the zero set lies off the piece's plane: it tells the sides apart.
        int far = 0;
        for (int k = 1; k < 4; ++k) {
            if (std::abs(d[k]) > std::abs(d[far])) far = k;
        }
        const DVec3 reference = at(positions, cell[far]);
        const double towards = d[far] < 0.0 ? -1.0 : 1.0;
        const auto cut = [&](int a, int b) {
            return edgeZero(positions, writer, cell[a], cell[b], d[a], d[b]);
        };
        const auto index = static_cast<std::uint32_t>(c);
        if (nBelow == 2) {
            // A quad, its corners in order round it: each pair of neighbours shares a cell corner.
            const Corner ac = cut(below[0], above[0]), ad = cut(below[0], above[1]);
            const Corner bd = cut(below[1], above[1]), bc = cut(below[1], above[0]);
            writer.add(ac, ad, bd, reference, towards, index);
            writer.add(ac, bd, bc, reference, towards, index);
        } else {
            const int lone = nBelow == 1 ? below[0] : above[0];
            const int* others = nBelow == 1 ? above : below;
            writer.add(cut(lone, others[0]), cut(lone, others[1]), cut(lone, others[2]), reference, towards,
                       index);
        }
    }
}

void append(TriangleSoup& to, TriangleSoup&& from) {
    if (to.positions.empty()) {
        to = std::move(from);
        return;
    }
    to.positions.insert(to.positions.end(), from.positions.begin(), from.positions.end());
    to.values.insert(to.values.end(), from.values.begin(), from.values.end());
    to.cellOfTriangle.insert(to.cellOfTriangle.end(), from.cellOfTriangle.begin(), from.cellOfTriangle.end());
}

std::vector<double> planeDistance(ArrayView<Position> positions, const Vec3& origin, const Vec3& normal) {
    if (!(glm::length(normal) > 0.0f) || !std::isfinite(glm::length(normal))) {
        throw std::invalid_argument("a plane's normal must be finite and not zero");
    }
    const DVec3 o(origin), n(normal);
    std::vector<double> distance(positions.size);
    overPoints(positions.size, [&](std::size_t first, std::size_t last) {
        for (std::size_t i = first; i < last; ++i)
            distance[i] = glm::dot(n, at(positions, static_cast<std::int32_t>(i)) - o);
    });
    return distance;
}

// The part of a triangle where the distance is at most zero (Sutherland and Hodgman against one
// plane): three or four corners, in the triangle's own turn, or none.
void clipFace(ArrayView<Position> positions, const std::array<std::int32_t, 3>& face, const double d[3],
              std::uint32_t cell, const FieldValues& field, TriangleSoup& soup) {
    SoupWriter writer(soup, field);
    Corner polygon[4];
    int count = 0;
    for (int k = 0; k < 3; ++k) {
        const int next = (k + 1) % 3;
        if (d[k] <= 0.0) {
            polygon[count].position = at(positions, face[k]);
            if (writer.pointValues()) polygon[count].value = writer.pointValue(face[k]);
            ++count;
        }
        if ((d[k] <= 0.0) != (d[next] <= 0.0)) {
            polygon[count++] = edgeZero(positions, writer, face[k], face[next], d[k], d[next]);
        }
    }
    for (int k = 1; k + 1 < count; ++k) {
        // Keeps the face's own turn: the reference is a point along its normal.
        const DVec3 normal =
            glm::cross(polygon[1].position - polygon[0].position, polygon[2].position - polygon[0].position);
        writer.add(polygon[0], polygon[k], polygon[k + 1], polygon[0].position + normal, 1.0, cell);
    }
}

}  // namespace

TriangleSoup zeroSet(ArrayView<Position> positions, ArrayView<Cell> cells,
                     const std::vector<double>& distance, const FieldValues& field) {
    RangeResult result;
    const std::vector<std::uint8_t> side = sides(distance);
    if (cells.size < 2 * kCellsPerThread) {
        zeroSetRange(positions, cells, distance, side, field, 0, cells.size, result);
    } else {
        RangeResult second;
        const std::size_t half = cells.size / 2;
        runBoth([&] { zeroSetRange(positions, cells, distance, side, field, 0, half, result); },
                [&] { zeroSetRange(positions, cells, distance, side, field, half, cells.size, second); });
        append(result.soup, std::move(second.soup));
        result.facesBelow.insert(result.facesBelow.end(), second.facesBelow.begin(), second.facesBelow.end());
        result.facesAbove.insert(result.facesAbove.end(), second.facesAbove.begin(), second.facesAbove.end());
    }
    // A face in the zero set comes from the cell below it; where the mesh has none (its own
    // side lies in the plane), from the cell above, so that a plane along either side shows it.
    std::sort(result.facesBelow.begin(), result.facesBelow.end());
    SoupWriter writer(result.soup, field);
    for (const FaceAbove& flat : result.facesAbove) {
        if (std::binary_search(result.facesBelow.begin(), result.facesBelow.end(), flat.face)) continue;
        const Cell& cell = cells[flat.cell];
        Corner corners[3];
        for (int k = 0; k < 3; ++k) {
            corners[k].position = at(positions, cell[flat.corners[k]]);
            if (writer.pointValues()) corners[k].value = writer.pointValue(cell[flat.corners[k]]);
        }
        writer.add(corners[0], corners[1], corners[2], at(positions, cell[flat.above]), 1.0, flat.cell);
    }
    return std::move(result.soup);
}

TriangleSoup slicePlane(ArrayView<Position> positions, ArrayView<Cell> cells, const Vec3& origin,
                        const Vec3& normal, const FieldValues& field) {
    return zeroSet(positions, cells, planeDistance(positions, origin, normal), field);
}

TriangleSoup clipPlane(ArrayView<Position> positions, ArrayView<Cell> cells, const Vec3& origin,
                       const Vec3& normal, const FieldValues& field) {
    const std::vector<double> distance = planeDistance(positions, origin, normal);
    TriangleSoup soup = zeroSet(positions, cells, distance, field);
    const Surface surface = extractSurface(positions, cells);
    for (std::size_t f = 0; f < surface.faces.size(); ++f) {
        const auto& face = surface.faces[f];
        const double d[3] = {distance[static_cast<std::size_t>(face[0])],
                             distance[static_cast<std::size_t>(face[1])],
                             distance[static_cast<std::size_t>(face[2])]};
        if (!(std::isfinite(d[0]) && std::isfinite(d[1]) && std::isfinite(d[2]))) continue;
        if (d[0] > 0.0 && d[1] > 0.0 && d[2] > 0.0) continue;
        clipFace(positions, face, d, surface.cellOfFace[f], field, soup);
    }
    return soup;
}

TriangleSoup levelSurfaces(ArrayView<Position> positions, ArrayView<Cell> cells, ArrayView<float> field,
                           const std::vector<float>& levels, const FieldValues& colour) {
    if (field.size != positions.size)
        throw std::invalid_argument("a level surface needs one value per point");
    TriangleSoup soup;
    std::vector<double> distance(positions.size);
    for (const float level : levels) {
        overPoints(positions.size, [&](std::size_t first, std::size_t last) {
            for (std::size_t i = first; i < last; ++i) distance[i] = double(field[i]) - double(level);
        });
        TriangleSoup surface = zeroSet(positions, cells, distance, colour);
        if (colour.values.empty()) surface.values.assign(surface.positions.size(), level);
        append(soup, std::move(surface));
    }
    return soup;
}

}  // namespace korvel
