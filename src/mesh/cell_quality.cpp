/*
 * Rates hexahedra by their shape: one scaled Jacobian and one inversion flag per cell, each worked
 * out from the cell's own eight corners. The public template picks between a single pass and two
 * halves run together, and both go through the same range routine. The halves read shared points
 * and corner ids but write separate rows, so they need no lock.
 */
#include "mesh/cell_quality.h"

#include <array>
#include <cmath>
#include <limits>

#include "base/concurrency.h"
#include "mesh/double_vectors.h"

namespace korvel {

namespace {

// Each corner with the three edges that leave it, along the cell's local x, y and z.
constexpr int kCornerEdges[8][4] = {{0, 1, 3, 4}, {1, 2, 0, 5}, {2, 3, 1, 6}, {3, 0, 2, 7},
                                    {4, 7, 5, 0}, {5, 4, 6, 1}, {6, 5, 7, 2}, {7, 6, 4, 3}};

double triple(const Point3d& a, const Point3d& b, const Point3d& c) { return dot(a, cross(b, c)); }

// NumPy's minimum: a NaN anywhere is the answer.
double smallest(double a, double b) {
    // A plain comparison with NaN is false and would keep or drop it by argument order, so it is
    // tested for first.
    return std::isnan(a) || std::isnan(b) ? std::nan("") : (b < a ? b : a);
}

template <class Real>
void measureRange(const Real* points, const std::int64_t* corners, std::size_t begin, std::size_t end,
                  double* scaledJacobian, std::uint8_t* inverted) {
    // Compared below with squared lengths, since the edge and axis minima are dot products without
    // a root.
    constexpr double tiny = std::numeric_limits<double>::min();
    for (std::size_t i = begin; i < end; ++i) {
        Point3d p[8];
        for (int k = 0; k < 8; ++k) {
            const Real* at = points + 3 * corners[8 * i + static_cast<std::size_t>(k)];
            p[k] = {double(at[0]), double(at[1]), double(at[2])};
        }
        double scaled = 0.0;
        double jacobianLow = 0.0;
        double edgeLow = 0.0;
        for (int k = 0; k < 8; ++k) {
            const Point3d a = sub(p[kCornerEdges[k][1]], p[kCornerEdges[k][0]]);
            const Point3d b = sub(p[kCornerEdges[k][2]], p[kCornerEdges[k][0]]);
            const Point3d c = sub(p[kCornerEdges[k][3]], p[kCornerEdges[k][0]]);
            const double jacobian = triple(a, b, c);
            const double aa = dot(a, a), bb = dot(b, b), cc = dot(c, c);
            // An edge of no length gives 0/0 here; the NaN is replaced below once the cell is
            // known to be collapsed.
            const double ratio = jacobian / std::sqrt(aa * bb * cc);
            scaled = k == 0 ? ratio : smallest(scaled, ratio);
            jacobianLow = k == 0 ? jacobian : smallest(jacobianLow, jacobian);
            edgeLow = k == 0 ? aa : smallest(edgeLow, aa);
            edgeLow = smallest(smallest(edgeLow, bb), cc);
        }
        Point3d axes[3];
        for (int a = 0; a < 3; ++a) {
            // Each axis is the sum of four parallel edges, so a unit cube gives (4, 0, 0) and so
            // on: 64 / sqrt(16 * 16 * 16) = 1. The factor 4 cancels in the ratio.
            axes[0][a] = (p[1][a] + p[2][a] + p[5][a] + p[6][a]) - (p[0][a] + p[3][a] + p[4][a] + p[7][a]);
            axes[1][a] = (p[2][a] + p[3][a] + p[6][a] + p[7][a]) - (p[0][a] + p[1][a] + p[4][a] + p[5][a]);
            axes[2][a] = (p[4][a] + p[5][a] + p[6][a] + p[7][a]) - (p[0][a] + p[1][a] + p[2][a] + p[3][a]);
        }
        const double xx = dot(axes[0], axes[0]), yy = dot(axes[1], axes[1]), zz = dot(axes[2], axes[2]);
        const double centre = triple(axes[0], axes[1], axes[2]) / std::sqrt(xx * yy * zz);
        scaled = smallest(centre, scaled);
        // Tested before the sign of `scaled`, which may be NaN by now. With a NaN corner both
        // comparisons are false, so the cell falls to the last branch.
        const bool collapsed = edgeLow <= tiny || smallest(smallest(xx, yy), zz) <= tiny;
        if (collapsed) {
            scaled = kVerdictLargest;
        } else if (scaled > 0) {
            scaled = std::fmin(scaled, kVerdictLargest);
        } else {
            scaled = std::fmax(scaled, -kVerdictLargest);  // NaN too: fmax takes the number
        }
        scaledJacobian[i] = scaled;
        // A NaN minimum compares false and leaves the flag 0.
        inverted[i] = jacobianLow < 0 ? 1 : 0;
    }
}

}  // namespace

template <class Real>
void hexahedronQuality(const Real* points, const std::int64_t* corners, std::size_t count,
                       double* scaledJacobian, std::uint8_t* inverted) {
    constexpr std::size_t kCellsPerThread = 50000;
    if (count < 2 * kCellsPerThread) {
        measureRange(points, corners, 0, count, scaledJacobian, inverted);
        return;
    }
    const std::size_t half = count / 2;
    // The ranges [0, half) and [half, count) cover an odd count too: 100001 cells split into 50000
    // and 50001.
    runBoth([&] { measureRange(points, corners, 0, half, scaledJacobian, inverted); },
            [&] { measureRange(points, corners, half, count, scaledJacobian, inverted); });
}

// The body lives in this file, so another `Real` needs its own instantiation here and an extern
// line in the header.
template void hexahedronQuality<float>(const float*, const std::int64_t*, std::size_t, double*,
                                       std::uint8_t*);
template void hexahedronQuality<double>(const double*, const std::int64_t*, std::size_t, double*,
                                        std::uint8_t*);

}  // namespace korvel
