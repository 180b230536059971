#include "camera/framing.h"

#include <algorithm>
#include <cmath>
#include <glm/gtc/constants.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <limits>
#include <stdexcept>
#include <utility>

#include "base/concurrency.h"
#include "base/facts.h"

namespace korvel {

namespace {

constexpr float kDegrees = 0.017453292f;

// An orbit axis closer than this to (1, 1, 1) gives no usable side direction from it, and
// an up direction closer than this to the line of sight no horizon.
constexpr float kParallelTolerance = 1e-6f;

// The near plane of a perspective sits this part of the way from the eye to the nearest
// possible point of the mesh, and never closer than this part of the mesh's size.
constexpr float kNearShare = 0.5f;
constexpr float kNearestNear = 1e-3f;

// The smallest parallel scale that keeps half-extents of this width and height inside a
// frame of this aspect with the margin; a mesh with no extent gets one unit.
float parallelScaleFor(float halfWidth, float halfHeight, float aspect, float margin) {
    const float scale = std::max(halfHeight, halfWidth / aspect) / (1.0f - 2.0f * margin);
    return scale > 0.0f && std::isfinite(scale) ? scale : 1.0f;
}

// Below this many points a pass over them is not worth a helper thread.
constexpr std::size_t kPointsForTwoThreads = std::size_t{1} << 16;

// `pass` over the points, a range at a time, the two halves at once for many points, and the
// halves' results joined. The passes here take minima and maxima of finite numbers, which no
// order changes: the result is the one a single pass gives.
template <class Result, class Pass, class Join>
Result overHalves(const std::vector<Vec3>& points, const Pass& pass, const Join& join) {
    const Vec3* begin = points.data();
    const Vec3* end = begin + points.size();
    if (points.size() < kPointsForTwoThreads) return pass(begin, end);
    const Vec3* middle = begin + points.size() / 2;
    Result first{};
    Result second{};
    runBoth([&] { first = pass(begin, middle); }, [&] { second = pass(middle, end); });
    return join(first, second);
}

Vec3 safeUp(const Vec3& direction, const Vec3& up) {
    // An up vector along the view direction leaves no horizon: take another axis.
    if (glm::length(glm::cross(direction, up)) > 1e-4f) return glm::normalize(up);
    return std::abs(direction.z) < 0.9f ? Vec3(0, 0, 1) : Vec3(0, 1, 0);
}

}  // namespace

// In double precision: the direction from the eye is normalised by squaring it, which single
// precision cannot do for a mesh far larger or smaller than 1.
Mat4 View::viewMatrix() const {
    return Mat4(glm::lookAt(glm::dvec3(eye), glm::dvec3(target), glm::dvec3(up)));
}

float distanceBetween(const Vec3& a, const Vec3& b) {
    return static_cast<float>(glm::length(glm::dvec3(a) - glm::dvec3(b)));
}

float enclosingRadius(const std::vector<Vec3>& points, const Vec3& centre) {
    const double radius = overHalves<double>(
        points,
        [&](const Vec3* begin, const Vec3* end) {
            double farthest = 0.0;
            for (const Vec3* p = begin; p != end; ++p) {
                farthest = std::max(farthest, glm::length(glm::dvec3(*p) - glm::dvec3(centre)));
            }
            return farthest;
        },
        [](double a, double b) { return std::max(a, b); });
    return static_cast<float>(radius);
}

float View::fovY() const { return fovYDegrees * kDegrees; }

Mat4 View::projection(float aspect, float near, float far) const {
    if (orthographic()) {
        const float halfWidth = parallelScale * aspect;
        return glm::ortho(-halfWidth, halfWidth, -parallelScale, parallelScale, near, far);
    }
    return glm::perspective(fovY(), aspect, near, far);
}

View checkedView(const Vec3& eye, const Vec3& target, const Vec3& up, float fovYDegrees,
                 std::optional<float> parallelScale) {
    if (parallelScale && !(*parallelScale > 0.0f && std::isfinite(*parallelScale))) {
        throw std::invalid_argument("a parallel scale is a positive number of mesh units, not " +
                                    std::to_string(*parallelScale));
    }
    View view;
    view.eye = eye;
    view.target = target;
    view.up = up;
    view.fovYDegrees = fovYDegrees;
    view.parallelScale = parallelScale.value_or(0.0f);
    checkView(view);
    return view;
}

View zoomed(const View& view, float factor) {
    if (!(factor > 0.0f) || !std::isfinite(factor)) {
        throw std::invalid_argument("a zoom is a positive factor (2 shows things twice as large), not " +
                                    std::to_string(factor));
    }
    View result = view;
    if (view.orthographic()) {
        result.parallelScale = view.parallelScale / factor;
    } else {
        result.fovYDegrees = 2.0f * std::atan(std::tan(view.fovY() * 0.5f) / factor) / kDegrees;
    }
    return result;
}

void depthRange(const View& view, const Vec3& centre, float radius, float& near, float& far) {
    if (view.orthographic()) {
        // Depth along the line of sight, not the distance: the eye may stand off to a side.
        const Vec3 sight = glm::normalize(view.target - view.eye);
        const float depth = glm::dot(centre - view.eye, sight);
        near = depth - 2.0f * radius;
        far = depth + 2.0f * radius;
        return;
    }
    const float distance = glm::length(view.eye - centre);
    near = std::max(kNearShare * (distance - radius), kNearestNear * radius);
    far = distance + 2.0f * radius;
}

void checkView(const View& view) {
    const auto finite = [](const Vec3& v) {
        return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
    };
    if (!finite(view.eye) || !finite(view.target) || !finite(view.up)) {
        throw std::invalid_argument(
            "a camera's position, focal point and up direction must be finite numbers");
    }
    // In double precision: squaring a small mesh's single-precision offsets would vanish.
    const glm::dvec3 sight = glm::dvec3(view.target) - glm::dvec3(view.eye);
    const double distance = glm::length(sight);
    if (!(distance > 0.0) || !std::isfinite(distance)) {
        throw std::invalid_argument("a camera's position and focal point must differ");
    }
    const glm::dvec3 up(view.up);
    const double upLength = glm::length(up);
    if (!(upLength > 0.0) ||
        !(glm::length(glm::cross(sight / distance, up / upLength)) > kParallelTolerance)) {
        throw std::invalid_argument(
            "a camera's up direction must not be zero nor lie along its line of sight");
    }
    if (!(view.fovYDegrees > 0.0f && view.fovYDegrees < 180.0f)) {
        throw std::invalid_argument("a camera's view angle lies between 0 and 180 degrees, not " +
                                    std::to_string(view.fovYDegrees));
    }
    if (!(view.parallelScale >= 0.0f && std::isfinite(view.parallelScale))) {
        throw std::invalid_argument("a parallel scale is a positive number of mesh units, not " +
                                    std::to_string(view.parallelScale));
    }
}

View fitView(const std::vector<Vec3>& points, const Vec3& direction, const Vec3& upHint, float aspect,
             float margin, Projection projection) {
    View view;
    const Vec3 back = glm::normalize(direction);
    const Vec3 up0 = safeUp(back, upHint);
    const Vec3 right = glm::normalize(glm::cross(up0, back));
    const Vec3 up = glm::cross(back, right);
    if (points.empty()) {
        view.eye = back * 5.0f;
        view.up = up;
        if (projection == Projection::Orthographic) view.parallelScale = 1.0f;
        return view;
    }
    // Extents across the view, and the centre of the points' box.
    using Box = std::pair<Vec3, Vec3>;
    const Box box = overHalves<Box>(
        points,
        [&](const Vec3* begin, const Vec3* end) {
            Vec3 lowest(std::numeric_limits<float>::max());
            Vec3 highest(-std::numeric_limits<float>::max());
            for (const Vec3* p = begin; p != end; ++p) {
                const Vec3 local(glm::dot(*p, right), glm::dot(*p, up), glm::dot(*p, back));
                lowest = glm::min(lowest, local);
                highest = glm::max(highest, local);
            }
            return Box(lowest, highest);
        },
        [](const Box& a, const Box& b) {
            return Box(glm::min(a.first, b.first), glm::max(a.second, b.second));
        });
    const Vec3 low = box.first;
    const Vec3 high = box.second;
    Vec3 middle = (low + high) * 0.5f;
    const float tanY = std::tan(view.fovY() * 0.5f) * (1.0f - 2.0f * margin);
    const float tanX = std::tan(view.fovY() * 0.5f) * aspect * (1.0f - 2.0f * margin);
    // The eye stands on the line through `middle` along `back`; each point needs the eye far
    // enough back that it projects inside the frame.
    const auto distanceFor = [&](const Vec3& centre) {
        return overHalves<float>(
            points,
            [&](const Vec3* begin, const Vec3* end) {
                float d = 0.0f;
                for (const Vec3* p = begin; p != end; ++p) {
                    const float x = glm::dot(*p, right) - centre.x;
                    const float y = glm::dot(*p, up) - centre.y;
                    const float z = glm::dot(*p, back) - centre.z;
                    d = std::max(d, z + std::max(std::abs(x) / tanX, std::abs(y) / tanY));
                }
                return d;
            },
            [](float a, float b) { return std::max(a, b); });
    };
    float distance = distanceFor(middle);
    if (projection == Projection::Orthographic) {
        // Parallel rays: the box's middle is the picture's.
        view.parallelScale =
            parallelScaleFor((high.x - low.x) * 0.5f, (high.y - low.y) * 0.5f, aspect, margin);
        view.target = right * middle.x + up * middle.y + back * middle.z;
        view.eye = view.target + back * distance;
        view.up = up;
        return view;
    }
    // Under perspective the near side of a deep mesh looks larger, so the box's middle is not
    // the picture's: move sideways by the projected extent's offset, a few times over.
    constexpr int kCentringRounds = 4;
    for (int round = 0; round < kCentringRounds && distance > 0.0f && std::isfinite(distance); ++round) {
        // (lowest x, highest x, lowest y, highest y) on the screen.
        using Extent = glm::vec4;
        const Extent extent = overHalves<Extent>(
            points,
            [&](const Vec3* begin, const Vec3* end) {
                float lowX = std::numeric_limits<float>::max(), highX = -lowX, lowY = lowX, highY = -lowX;
                for (const Vec3* p = begin; p != end; ++p) {
                    const float depth = middle.z + distance - glm::dot(*p, back);
                    if (!(depth > 0.0f)) continue;
                    const float sx = (glm::dot(*p, right) - middle.x) / depth;
                    const float sy = (glm::dot(*p, up) - middle.y) / depth;
                    lowX = std::min(lowX, sx);
                    highX = std::max(highX, sx);
                    lowY = std::min(lowY, sy);
                    highY = std::max(highY, sy);
                }
                return Extent(lowX, highX, lowY, highY);
            },
            [](const Extent& a, const Extent& b) {
                return Extent(std::min(a.x, b.x), std::max(a.y, b.y), std::min(a.z, b.z), std::max(a.w, b.w));
            });
        const float lowX = extent.x, highX = extent.y, lowY = extent.z, highY = extent.w;
        middle.x += (lowX + highX) * 0.5f * distance;
        middle.y += (lowY + highY) * 0.5f * distance;
        distance = distanceFor(middle);
    }
    const Vec3 target = right * middle.x + up * middle.y + back * middle.z;
    view.target = target;
    view.eye = target + back * distance;
    view.up = up;
    return view;
}

namespace {

struct NamedView {
    const char* name;
    Vec3 direction;
    Vec3 up;
};

const std::vector<NamedView>& namedViews() {
    const Vec3 zUp(0, 0, 1);
    const Vec3 yUp(0, 1, 0);
    static const std::vector<NamedView> named = {
        {"+x", Vec3(1, 0, 0), zUp},
        {"-x", Vec3(-1, 0, 0), zUp},
        {"+y", Vec3(0, 1, 0), zUp},
        {"-y", Vec3(0, -1, 0), zUp},
        {"+z", Vec3(0, 0, 1), yUp},
        {"-z", Vec3(0, 0, -1), yUp},
        {"iso", glm::normalize(Vec3(1, 1, 1)), zUp},
    };
    return named;
}

}  // namespace

std::vector<std::string> viewNames() {
    std::vector<std::string> names;
    for (const NamedView& n : namedViews()) names.emplace_back(n.name);
    return names;
}

void namedDirection(const std::string& name, Vec3& direction, Vec3& up) {
    for (const NamedView& n : namedViews()) {
        if (name == n.name) {
            direction = n.direction;
            up = n.up;
            return;
        }
    }
    std::string known;
    for (const NamedView& n : namedViews())
        known += (known.empty() ? "" : n.name == std::string("iso") ? " or " : ", ") + std::string(n.name);
    throw std::invalid_argument("unknown view '" + name + "': use " + known);
}

Vec3 azimuthElevation(float azimuthDegrees, float elevationDegrees) {
    const float a = azimuthDegrees * kDegrees;
    const float e = elevationDegrees * kDegrees;
    return Vec3(std::cos(e) * std::cos(a), std::cos(e) * std::sin(a), std::sin(e));
}

void orbitBasis(const Vec3& axis, Vec3& basisX, Vec3& basisZ) {
    const Vec3 a = normalise(axis);
    Vec3 side = glm::cross(a, Vec3(1.0f, 1.0f, 1.0f));
    if (glm::length(side) <= kParallelTolerance) {
        // The axis runs along (1, 1, 1): take the coordinate axis least aligned with it.
        const Vec3 m = glm::abs(a);
        const Vec3 other = (m.x <= m.y && m.x <= m.z) ? Vec3(1.0f, 0.0f, 0.0f)
                           : (m.y <= m.z)             ? Vec3(0.0f, 1.0f, 0.0f)
                                                      : Vec3(0.0f, 0.0f, 1.0f);
        side = glm::cross(a, other);
    }
    basisX = normalise(side);
    basisZ = normalise(glm::cross(basisX, a));
}

int orbitFrameCount() { return static_cast<int>(facts::kOrbitSeconds * facts::kCaptureFps); }

View orbitView(const Vec3& centre, float radius, const Vec3& axis, double t, float aspect, float margin,
               Projection projection) {
    Vec3 basisX;
    Vec3 basisZ;
    orbitBasis(axis, basisX, basisZ);
    const Vec3 a = normalise(axis);
    const float theta = static_cast<float>(t * facts::kOrbitAzimuthRate) * kDegrees;
    const float phi = static_cast<float>(t * facts::kOrbitElevationRate) * kDegrees;
    const Vec3 towardsEye =
        std::sin(phi) * a + std::cos(phi) * (std::cos(theta) * basisX + std::sin(theta) * basisZ);
    View view;
    // A sphere fits a cone of half-angle h at distance r / sin(h); the narrower of the frame's
    // two half-angles decides.
    const float halfY = std::atan(std::tan(view.fovY() * 0.5f) * (1.0f - 2.0f * margin));
    const float halfX = std::atan(std::tan(view.fovY() * 0.5f) * aspect * (1.0f - 2.0f * margin));
    // Any positive radius is kept as it is, however small the mesh.
    const float distance = (radius > 0.0f ? radius : 1.0f) / std::sin(std::min(halfX, halfY));
    view.target = centre;
    view.eye = centre + towardsEye * distance;
    view.up = a;
    if (projection == Projection::Orthographic) {
        view.parallelScale = parallelScaleFor(radius, radius, aspect, margin);
    }
    return view;
}

View orbitFrom(const View& start, double t) {
    if (t == 0.0) return start;
    const Vec3 a = normalise(start.up);
    const Vec3 offset = start.eye - start.target;
    const float distance = glm::length(offset);
    const Vec3 towards = offset / distance;
    const float elevation = std::asin(std::clamp(glm::dot(towards, a), -1.0f, 1.0f)) / kDegrees;
    Vec3 across = towards - glm::dot(towards, a) * a;
    if (glm::length(across) > kParallelTolerance) {
        across = glm::normalize(across);
    } else {
        Vec3 unused;
        orbitBasis(a, across, unused);
    }
    const Vec3 onward = normalise(glm::cross(across, a));  // the way orbitView turns
    const float theta = static_cast<float>(t * facts::kOrbitAzimuthRate) * kDegrees;
    const float rising = elevation + static_cast<float>(t * facts::kOrbitElevationRate);
    const float phi = std::min(rising, std::max(elevation, facts::kOrbitElevationLimit)) * kDegrees;
    View view = start;
    view.eye = start.target + distance * (std::sin(phi) * a + std::cos(phi) * (std::cos(theta) * across +
                                                                               std::sin(theta) * onward));
    return view;
}

}  // namespace korvel
