/*
 * Computes one shape measure per tetrahedron, with the measure picked once per call and compiled
 * into the cell loop. A call wraps its output array in a store, checks the corner indices,
 * switches to the instance for the measure and cuts large inputs into two ranges. Each range
 * gathers a cell's corners as doubles, computes the value and hands it to its store, which decides
 * what is written. A store may also gather a summary, so each thread works on its own copy and the
 * summaries are merged once both are done.
 */
#include "mesh/quality.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <type_traits>

#include "base/cell_indices.h"
#include "base/concurrency.h"

namespace korvel {

namespace {

constexpr std::size_t kCellsPerThread = 1 << 15;
// Indexed by the enum's integer value, so the order here must follow that of QualityMeasure.
constexpr const char* kNames[kQualityMeasureCount] = {
    "normalized_radius_ratio", "min_dihedral_angle", "aspect_ratio", "scaled_jacobian", "volume",
    "relative_volume"};

// Corner pairs of the six edges, for each edge the other two corners, and the three edges
// that meet at each corner.
constexpr int kEdges[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
// With the edges in this order, kOpposite[k] is kEdges[5 - k]; reordering one table means
// reordering all three.
constexpr int kOpposite[6][2] = {{2, 3}, {1, 3}, {1, 2}, {0, 3}, {0, 2}, {0, 1}};
// The entries are edge numbers, not corners: corner 2 has edges 1, 3 and 5, which are {0, 2}, {1,
// 2} and {2, 3}.
constexpr int kAtCorner[4][3] = {{0, 1, 2}, {0, 3, 4}, {1, 3, 5}, {2, 4, 5}};

struct V3 {
    double x, y, z;
};
V3 operator-(const V3& a, const V3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
double dot(const V3& a, const V3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 cross(const V3& a, const V3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// The largest of values as NumPy's max takes it: NaN wins.
template <int N>
double largest(const double (&values)[N]) {
    double result = values[0];
    for (int k = 0; k < N; ++k) {
        // A comparison with NaN is false, so without this test a NaN after the first value would
        // be passed over.
        if (std::isnan(values[k])) return values[k];
        if (values[k] > result) result = values[k];
    }
    return result;
}

// The arithmetic follows the package's former NumPy formulation step by step, so that the
// values agree with it (and with VTK's) to rounding.
template <QualityMeasure M>
double measureOne(const V3 (&c)[4]) {
    const V3 a = c[1] - c[0], b = c[2] - c[0], d = c[3] - c[0];
    const V3 bxc = cross(b, d);
    // For corners at the origin and at 1 on the x, y and z axes this is 1, a volume of 1/6;
    // swapping two corners flips the sign.
    const double jacobian = dot(a, bxc);  // 6 V
    if constexpr (M == QualityMeasure::Volume) return jacobian / 6.0;
    // Measures built on size are the same for either orientation of the cell; only the volume and
    // the scaled Jacobian keep the sign.
    const double size = std::abs(jacobian);
    V3 edges[6];
    double length2[6];
    for (int k = 0; k < 6; ++k) {
        edges[k] = c[kEdges[k][1]] - c[kEdges[k][0]];
        length2[k] = dot(edges[k], edges[k]);
    }
    if constexpr (M == QualityMeasure::ScaledJacobian) {
        double products[4];
        for (int k = 0; k < 4; ++k)
            products[k] = length2[kAtCorner[k][0]] * length2[kAtCorner[k][1]] * length2[kAtCorner[k][2]];
        // The products are of squared lengths, so one square root gives the largest product of
        // three edge lengths. In the unit corner cell, corner 0 has 1 * 1 * 1 and the others 1 * 2
        // * 2 = 4, so the result is sqrt(2) / 2, about 0.707. The largest is zero only when each
        // corner has an edge of no length, where the division would be 0 / 0.
        const double corner = largest(products);
        return corner == 0.0 ? 0.0 : jacobian * std::sqrt(2.0) / std::sqrt(corner);
    }
    if constexpr (M == QualityMeasure::MinDihedralAngle) {
        // The angle at edge k is atan2(y_k, x_k) with y_k >= 0, which falls as x_k / y_k grows:
        // one arctangent, at the edge with the largest ratio, rather than six (edges with
        // y_k = 0, and NaN, are taken as they come).
        double angles[6];
        int taken = 0;
        int best = -1;
        double bestRatio = 0.0, bestY = 0.0, bestX = 0.0;
        for (int k = 0; k < 6; ++k) {
            const V3& e = edges[k];
            const V3 p = c[kOpposite[k][0]] - c[kEdges[k][0]];
            const V3 q = c[kOpposite[k][1]] - c[kEdges[k][0]];
            const double e2 = length2[k];
            // Here y and x are the sine and cosine of the angle, both multiplied by the lengths of
            // e x p and e x q. atan2 ignores that common factor, so no normal has to be
            // normalized. In the unit corner cell, edge 0 gives y = 1, x = 0, hence 90 degrees,
            // and edge 3 gives y = sqrt(2), x = 1, about 54.7 degrees.
            const double y = std::sqrt(e2) * size;
            const double x = e2 * dot(p, q) - dot(e, p) * dot(e, q);
            const double ratio = x / y;
            if (y > 0.0 && std::isfinite(ratio)) {
                if (best < 0 || ratio > bestRatio) {
                    best = k;
                    bestRatio = ratio;
                    bestY = y;
                    bestX = x;
                }
            } else {
                // In a flat cell y is 0, and atan2 gives 0 for a positive x and 180 degrees for a
                // negative one.
                angles[taken++] = std::atan2(y, x);
            }
        }
        // Each edge either competes for best or fills a slot, so at least one angle is set here
        // and at most six are.
        if (best >= 0) angles[taken++] = std::atan2(bestY, bestX);
        double angle = angles[0];
        for (int k = 0; k < taken; ++k) {
            // std::min would keep the earlier angle when the new one is NaN, so NaN has to be
            // returned explicitly.
            if (std::isnan(angles[k])) return angles[k];
            angle = std::min(angle, angles[k]);
        }
        return angle * (180.0 / M_PI);
    }
    const double longest = std::sqrt(largest(length2));
    if constexpr (M == QualityMeasure::RelativeVolume) {
        // A regular cell with edges of length 1 has size 1 / sqrt(2), which gives 1. The zero test
        // also covers four coinciding corners, where longest is 0 too.
        return size == 0.0 ? 0.0 : size * std::sqrt(2.0) / (longest * longest * longest);
    }
    // The ratios of the insphere: twice the face areas, the three faces at corner 0 and the last.
    const V3 cxa = cross(d, a), axb = cross(a, b);
    // Edges 3 and 4 both start at corner 1, so they span the face that corner 0 is not on.
    const V3 opposite = cross(edges[3], edges[4]);
    const double area2 = std::sqrt(dot(bxc, bxc)) + std::sqrt(dot(cxa, cxa)) + std::sqrt(dot(axb, axb)) +
                         std::sqrt(dot(opposite, opposite));
    // The inradius is 3 V / S for surface S. With size = 6 V and area2 = 2 S, the factors cancel
    // to this quotient.
    const double inradius = size / area2;
    if constexpr (M == QualityMeasure::AspectRatio) {
        return size == 0.0 ? std::numeric_limits<double>::infinity()
                           : longest / (2.0 * std::sqrt(6.0) * inradius);
    }
    if constexpr (M == QualityMeasure::NormalizedRadiusRatio) {
        // Divided by twice the jacobian, this is the vector from corner 0 to the circumcentre. For
        // the unit corner cell it is (1, 1, 1) / 2, so the circumradius is about 0.866, the
        // inradius about 0.211 and the score about 0.73.
        const V3 circum = {length2[0] * bxc.x + length2[1] * cxa.x + length2[2] * axb.x,
                           length2[0] * bxc.y + length2[1] * cxa.y + length2[2] * axb.y,
                           length2[0] * bxc.z + length2[1] * cxa.z + length2[2] * axb.z};
        const double circumradius = std::sqrt(dot(circum, circum)) / (2.0 * size);
        // For a flat cell the circumradius above was divided by zero; the test on size discards
        // that infinity or NaN.
        return size == 0.0 ? 0.0 : 3.0 * inradius / circumradius;
    }
    return 0.0;
}

template <QualityMeasure M, typename Real, typename Index, typename Store>
void measureRange(const Real* points, const Index* tets, std::size_t first, std::size_t last, Store& into) {
    // The thread's own copy: stores of two threads side by side would share a cache line.
    Store store = into;
    // Cells are seldom listed in the order of their points: the corners of the cell a few ahead
    // are asked for now, so that they are there by the time it is reached.
    constexpr std::size_t kAhead = 8;
    for (std::size_t i = first; i < last; ++i) {
        // The bound keeps the look-ahead from reading indices past the end of this range.
        if (i + kAhead < last) {
            for (std::size_t k = 0; k < 4; ++k)
                __builtin_prefetch(points + 3 * static_cast<std::size_t>(tets[4 * (i + kAhead) + k]));
        }
        V3 corners[4];
        for (int k = 0; k < 4; ++k) {
            const Real* p = points + 3 * static_cast<std::size_t>(tets[4 * i + static_cast<std::size_t>(k)]);
            corners[k] = {static_cast<double>(p[0]), static_cast<double>(p[1]), static_cast<double>(p[2])};
        }
        store(i, measureOne<M>(corners));
    }
    // Hands what the copy gathered back to the caller; the values themselves are already in the
    // output array, which both copies point to.
    into = store;
}

// Each value as it is.
struct StoreValue {
    double* out;
    void operator()(std::size_t i, double value) const { out[i] = value; }
};

// Each value in single precision, with the ends of those single precision can hold.
struct StoreShown {
    float* out;
    ShownValues ends;
    void operator()(std::size_t i, double value) {
        constexpr double kLargest = std::numeric_limits<float>::max();
        // NaN and both infinities fail this test. Finite values too large for a float must fail it
        // as well, since converting them would be undefined.
        if (value >= -kLargest && value <= kLargest) {
            out[i] = static_cast<float>(value);
            // The ends keep the double value, not the float it was rounded to.
            ends.low = std::min(ends.low, value);
            ends.high = std::max(ends.high, value);
        } else if (std::isnan(value)) {
            out[i] = std::numeric_limits<float>::quiet_NaN();
        } else {
            out[i] = value > 0.0 ? std::numeric_limits<float>::infinity()
                                 : -std::numeric_limits<float>::infinity();
            ++ends.outside;
        }
    }
};

template <QualityMeasure M, typename Real, typename Index, typename Store>
void measureAll(const Real* points, const Index* tets, std::size_t count, Store& store) {
    if (count < 2 * kCellsPerThread) {
        measureRange<M>(points, tets, 0, count, store);
        return;
    }
    // Copied before either thread starts, so the second half begins with the same output pointer
    // and with nothing gathered. The store must arrive empty: an outside count already in it would
    // be added twice below.
    Store second = store;
    runBoth([&] { measureRange<M>(points, tets, 0, count / 2, store); },
            [&] { measureRange<M>(points, tets, count / 2, count, second); });
    // StoreValue has no ends, so this must not be compiled for it. A half without values in range
    // leaves low at infinity and high at -infinity, which do not move the merged ends.
    if constexpr (std::is_same_v<Store, StoreShown>) {
        store.ends.low = std::min(store.ends.low, second.ends.low);
        store.ends.high = std::max(store.ends.high, second.ends.high);
        store.ends.outside += second.ends.outside;
    }
}

template <typename Real, typename Index, typename Store>
void measureWith(const Real* points, std::size_t pointCount, const Index* tets, std::size_t count,
                 QualityMeasure measure, Store& store) {
    // Has to come before the loops, which use the indices to address points without a check.
    checkCellIndices(tets, count, pointCount);
    switch (measure) {
        case QualityMeasure::NormalizedRadiusRatio:
            return measureAll<QualityMeasure::NormalizedRadiusRatio>(points, tets, count, store);
        case QualityMeasure::MinDihedralAngle:
            return measureAll<QualityMeasure::MinDihedralAngle>(points, tets, count, store);
        case QualityMeasure::AspectRatio:
            return measureAll<QualityMeasure::AspectRatio>(points, tets, count, store);
        case QualityMeasure::ScaledJacobian:
            return measureAll<QualityMeasure::ScaledJacobian>(points, tets, count, store);
        case QualityMeasure::Volume:
            return measureAll<QualityMeasure::Volume>(points, tets, count, store);
        case QualityMeasure::RelativeVolume:
            return measureAll<QualityMeasure::RelativeVolume>(points, tets, count, store);
    }
}

}  // namespace

// The cast is not checked, so measure must be one of the six enumerators.
const char* qualityMeasureName(QualityMeasure measure) { return kNames[static_cast<int>(measure)]; }

// Matches the whole name, case included, and gives nullopt for an unknown one.
std::optional<QualityMeasure> qualityMeasureNamed(const std::string& name) {
    for (int k = 0; k < kQualityMeasureCount; ++k) {
        if (name == kNames[k]) return static_cast<QualityMeasure>(k);
    }
    return std::nullopt;
}

template <typename Real, typename Index>
void measureTetrahedra(const Real* points, std::size_t pointCount, const Index* tets, std::size_t count,
                       QualityMeasure measure, double* out) {
    StoreValue store{out};
    measureWith(points, pointCount, tets, count, measure, store);
}

template <typename Real, typename Index>
ShownValues measureTetrahedraShown(const Real* points, std::size_t pointCount, const Index* tets,
                                   std::size_t count, QualityMeasure measure, float* out) {
    StoreShown store{out, ShownValues{}};
    measureWith(points, pointCount, tets, count, measure, store);
    return store.ends;
}

// The templates are defined in this source file, so other sources link against these instances:
// float or double points with 32-bit or 64-bit indices. A further type needs its own line in both
// groups.
template void measureTetrahedra(const float*, std::size_t, const std::int32_t*, std::size_t, QualityMeasure,
                                double*);
template void measureTetrahedra(const float*, std::size_t, const std::int64_t*, std::size_t, QualityMeasure,
                                double*);
template void measureTetrahedra(const double*, std::size_t, const std::int32_t*, std::size_t, QualityMeasure,
                                double*);
template void measureTetrahedra(const double*, std::size_t, const std::int64_t*, std::size_t, QualityMeasure,
                                double*);

template ShownValues measureTetrahedraShown(const float*, std::size_t, const std::int32_t*, std::size_t,
                                            QualityMeasure, float*);
template ShownValues measureTetrahedraShown(const float*, std::size_t, const std::int64_t*, std::size_t,
                                            QualityMeasure, float*);
template ShownValues measureTetrahedraShown(const double*, std::size_t, const std::int32_t*, std::size_t,
                                            QualityMeasure, float*);
template ShownValues measureTetrahedraShown(const double*, std::size_t, const std::int64_t*, std::size_t,
                                            QualityMeasure, float*);

}  // namespace korvel
