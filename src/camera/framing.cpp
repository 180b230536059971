#include "camera/framing.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include <glm/gtc/matrix_transform.hpp>

#include "base/facts.h"

namespace korvel {

namespace {

constexpr float kDegrees = 0.017453292f;

// An orbit axis closer than this to (1, 1, 1) gives no usable side direction from it.
constexpr float kParallelTolerance = 1e-6f;

Vec3 safeUp(const Vec3& direction, const Vec3& up) {
    // An up vector along the view direction leaves no horizon: take another axis.
    if (glm::length(glm::cross(direction, up)) > 1e-4f) return glm::normalize(up);
    return std::abs(direction.z) < 0.9f ? Vec3(0, 0, 1) : Vec3(0, 1, 0);
}

}  // namespace

Mat4 View::viewMatrix() const { return glm::lookAt(eye, target, up); }

Mat4 View::projection(float aspect, float near, float far) const {
    return glm::perspective(fovY, aspect, near, far);
}

View fitView(const std::vector<Vec3>& points, const Vec3& direction, const Vec3& upHint, float aspect,
             float margin) {
    View view;
    const Vec3 back = glm::normalize(direction);
    const Vec3 up0 = safeUp(back, upHint);
    const Vec3 right = glm::normalize(glm::cross(up0, back));
    const Vec3 up = glm::cross(back, right);
    if (points.empty()) {
        view.eye = back * 5.0f;
        view.up = up;
        return view;
    }
    // Extents across the view, and the centre of the points' box.
    Vec3 low(std::numeric_limits<float>::max());
    Vec3 high(-std::numeric_limits<float>::max());
    for (const Vec3& p : points) {
        const Vec3 local(glm::dot(p, right), glm::dot(p, up), glm::dot(p, back));
        low = glm::min(low, local);
        high = glm::max(high, local);
    }
    Vec3 middle = (low + high) * 0.5f;
    const float tanY = std::tan(view.fovY * 0.5f) * (1.0f - 2.0f * margin);
    const float tanX = std::tan(view.fovY * 0.5f) * aspect * (1.0f - 2.0f * margin);
    // The eye stands on the line through `middle` along `back`; each point needs the eye far
    // enough back that it projects inside the frame.
    const auto distanceFor = [&](const Vec3& centre) {
        float d = 0.0f;
        for (const Vec3& p : points) {
            const float x = glm::dot(p, right) - centre.x;
            const float y = glm::dot(p, up) - centre.y;
            const float z = glm::dot(p, back) - centre.z;
            d = std::max(d, z + std::max(std::abs(x) / tanX, std::abs(y) / tanY));
        }
        return d;
    };
    float distance = distanceFor(middle);
    // Under perspective the near side of a deep mesh looks larger, so the box's middle is not
    // the picture's: move sideways by the projected extent's offset, a few times over.
    constexpr int kCentringRounds = 4;
    for (int round = 0; round < kCentringRounds && distance > 0.0f && std::isfinite(distance); ++round) {
        float lowX = std::numeric_limits<float>::max(), highX = -lowX, lowY = lowX, highY = -lowX;
        for (const Vec3& p : points) {
            const float depth = middle.z + distance - glm::dot(p, back);
            if (!(depth > 0.0f)) continue;
            const float sx = (glm::dot(p, right) - middle.x) / depth;
            const float sy = (glm::dot(p, up) - middle.y) / depth;
            lowX = std::min(lowX, sx);
            highX = std::max(highX, sx);
            lowY = std::min(lowY, sy);
            highY = std::max(highY, sy);
        }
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

void namedDirection(const std::string& name, Vec3& direction, Vec3& up) {
    const Vec3 zUp(0, 0, 1);
    const Vec3 yUp(0, 1, 0);
    struct Named {
        const char* name;
        Vec3 direction;
        Vec3 up;
    };
    static const Named named[] = {
        {"+x", Vec3(1, 0, 0), zUp},  {"-x", Vec3(-1, 0, 0), zUp}, {"+y", Vec3(0, 1, 0), zUp},
        {"-y", Vec3(0, -1, 0), zUp}, {"+z", Vec3(0, 0, 1), yUp},  {"-z", Vec3(0, 0, -1), yUp},
        {"iso", glm::normalize(Vec3(1, 1, 1)), zUp},
    };
    for (const Named& n : named) {
        if (name == n.name) {
            direction = n.direction;
            up = n.up;
            return;
        }
    }
    throw std::invalid_argument("unknown view '" + name + "': use +x, -x, +y, -y, +z, -z or iso");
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

View orbitView(const Vec3& centre, float radius, const Vec3& axis, double t, float aspect, float margin) {
    Vec3 basisX;
    Vec3 basisZ;
    orbitBasis(axis, basisX, basisZ);
    const Vec3 a = normalise(axis);
    const float theta = static_cast<float>(t * facts::kOrbitAzimuthRate) * kDegrees;
    const float phi = static_cast<float>(t * facts::kOrbitElevationRate) * kDegrees;
    const Vec3 towardsEye = std::sin(phi) * a + std::cos(phi) * (std::cos(theta) * basisX + std::sin(theta) * basisZ);
    View view;
    // A sphere fits a cone of half-angle h at distance r / sin(h); the narrower of the frame's
    // two half-angles decides.
    const float halfY = std::atan(std::tan(view.fovY * 0.5f) * (1.0f - 2.0f * margin));
    const float halfX = std::atan(std::tan(view.fovY * 0.5f) * aspect * (1.0f - 2.0f * margin));
    const float distance = std::max(radius, 1e-6f) / std::sin(std::min(halfX, halfY));
    view.target = centre;
    view.eye = centre + towardsEye * distance;
    view.up = a;
    return view;
}

}  // namespace korvel
