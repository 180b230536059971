// The cells a segment crosses, through the point locator's grid: the cubes the segment passes
// are walked in order (Amanatides and Woo's traversal), their cells gathered once each, and each
// cell's stretch found from its barycentric weights at the segment's ends.
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "mesh/point_locator.h"

namespace korvel {

std::vector<SegmentCrossing> PointLocator::crossings(const Point3d& a, const Point3d& b) const {
    std::vector<SegmentCrossing> found;
    const Point3d d{b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    for (int axis = 0; axis < 3; ++axis)
        if (!std::isfinite(a[axis]) || !std::isfinite(b[axis])) return found;
    if (m_empty) return found;

    // The stretch of the segment inside the grid's box.
    double t0 = 0.0, t1 = 1.0;
    for (int axis = 0; axis < 3; ++axis) {
        if (d[axis] == 0.0) {
            if (a[axis] < m_low[axis] || a[axis] > m_high[axis]) return found;
            continue;
        }
        double near = (m_low[axis] - a[axis]) / d[axis], far = (m_high[axis] - a[axis]) / d[axis];
        if (near > far) std::swap(near, far);
        t0 = std::max(t0, near);
        t1 = std::min(t1, far);
    }
    if (t0 > t1) return found;

    // The cubes along it, from the one it starts in.
    const auto cubeIndex = [&](int axis, double t) {
        const double at = (a[axis] + t * d[axis] - m_origin[axis]) * m_inverseStep[axis];
        return static_cast<std::ptrdiff_t>(std::clamp(std::floor(at), 0.0, double(m_dims[axis] - 1)));
    };
    std::ptrdiff_t cube[3], step[3];
    double next[3], delta[3];
    const double infinity = std::numeric_limits<double>::infinity();
    for (int axis = 0; axis < 3; ++axis) {
        cube[axis] = cubeIndex(axis, t0);
        step[axis] = d[axis] > 0.0 ? 1 : d[axis] < 0.0 ? -1 : 0;
        if (step[axis] == 0 || m_inverseStep[axis] == 0.0) {
            next[axis] = delta[axis] = infinity;
            continue;
        }
        const double size = 1.0 / m_inverseStep[axis];
        const double wall = m_origin[axis] + double(cube[axis] + (step[axis] > 0 ? 1 : 0)) * size;
        next[axis] = (wall - a[axis]) / d[axis];
        delta[axis] = size / std::abs(d[axis]);
    }
    std::vector<std::int32_t> candidates;
    for (;;) {
        const std::size_t at =
            (std::size_t(cube[2]) * m_dims[1] + std::size_t(cube[1])) * m_dims[0] + std::size_t(cube[0]);
        candidates.insert(candidates.end(), m_entries.begin() + m_firstEntry[at],
                          m_entries.begin() + m_firstEntry[at + 1]);
        const int axis = next[0] <= next[1] && next[0] <= next[2] ? 0 : next[1] <= next[2] ? 1 : 2;
        if (!(next[axis] <= t1)) break;
        cube[axis] += step[axis];
        if (cube[axis] < 0 || cube[axis] >= static_cast<std::ptrdiff_t>(m_dims[axis])) break;
        next[axis] += delta[axis];
    }
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());

    for (const std::int32_t cell : candidates) {
        const std::array<double, 4> atA = weights(std::size_t(cell), a);
        const std::array<double, 4> atB = weights(std::size_t(cell), b);
        if (!std::isfinite(atA[0])) continue;  // a cell of no volume
        double enter = 0.0, leave = 1.0;
        for (int k = 0; k < 4; ++k) {
            const double slope = atB[k] - atA[k];
            if (slope > 0.0)
                enter = std::max(enter, -atA[k] / slope);
            else if (slope < 0.0)
                leave = std::min(leave, -atA[k] / slope);
            else if (atA[k] < 0.0)
                leave = -infinity;  // parallel to the face's plane, outside it
        }
        if (!(leave - enter > kTouch)) continue;
        SegmentCrossing crossing{cell, enter, leave, {}, {}};
        double inSum = 0.0, outSum = 0.0;
        for (int k = 0; k < 4; ++k) {
            // On a face its own weight is zero, not a rounding error below it.
            crossing.enterWeights[k] = std::max(atA[k] + enter * (atB[k] - atA[k]), 0.0);
            crossing.leaveWeights[k] = std::max(atA[k] + leave * (atB[k] - atA[k]), 0.0);
            inSum += crossing.enterWeights[k];
            outSum += crossing.leaveWeights[k];
        }
        for (int k = 0; k < 4; ++k) {
            crossing.enterWeights[k] /= inSum;
            crossing.leaveWeights[k] /= outSum;
        }
        found.push_back(crossing);
    }
    std::sort(found.begin(), found.end(), [](const SegmentCrossing& x, const SegmentCrossing& y) {
        return x.enter != y.enter ? x.enter < y.enter : x.leave < y.leave;
    });
    return found;
}

}  // namespace korvel
