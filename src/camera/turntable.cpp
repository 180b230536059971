/*
 * Holds an orbit camera as a target, two angles in degrees and a distance, and derives the eye
 * from them on each view() call. The constructor and reset() both convert the home view into that
 * state. Rotating changes the angles alone and zooming the distance alone, while pan() calls
 * view() to find the screen's axes before it shifts the target.
 */
#include "camera/turntable.h"

#include <algorithm>
#include <cmath>

namespace korvel {

namespace {

constexpr float kDegrees = 0.017453292f;

}  // namespace

Turntable::Turntable(const View& home) : m_home(home) { reset(); }

void Turntable::reset() {
    m_target = m_home.target;
    const Vec3 offset = m_home.eye - m_home.target;
    // The floor keeps the division below finite when eye and target coincide.
    m_distance = std::max(glm::length(offset), 1e-6f);
    const Vec3 d = offset / m_distance;
    m_azimuth = std::atan2(d.y, d.x) / kDegrees;
    // Rounding can push d.z just past 1, where asin gives NaN.
    m_elevation =
        std::clamp(std::asin(std::clamp(d.z, -1.0f, 1.0f)) / kDegrees, -kMostElevation, kMostElevation);
    m_fovYDegrees = m_home.fovYDegrees;
}

void Turntable::rotate(float dxPixels, float dyPixels) {
    m_azimuth -= dxPixels * kDegreesPerPixel;
    // Short of the poles, the view direction never lines up with the z up vector, which would
    // leave pan() a zero cross product to normalize.
    m_elevation = std::clamp(m_elevation + dyPixels * kDegreesPerPixel, -kMostElevation, kMostElevation);
}

// Scaling keeps the distance positive: two steps from 10 give 7.225.
void Turntable::zoom(float steps) { m_distance *= std::pow(kZoomStep, steps); }

void Turntable::pan(float dxPixels, float dyPixels, int frameHeight) {
    const View current = view();
    const Vec3 back = glm::normalize(current.eye - current.target);
    const Vec3 right = glm::normalize(glm::cross(current.up, back));
    const Vec3 up = glm::cross(back, right);
    // At the target's depth, one pixel spans this much of the scene.
    const float perPixel = 2.0f * m_distance * std::tan(m_fovYDegrees * kDegrees * 0.5f) /
                           static_cast<float>(std::max(frameHeight, 1));
    m_target += (-dxPixels * right + dyPixels * up) * perPixel;
}

void Turntable::centreOn(const Vec3& target, float radius) {
    m_target = target;
    // Half the view's height at this distance is 6 * radius, so the sphere's diameter takes 2 of
    // 12 radii.
    m_distance = std::max(6.0f * radius / std::tan(m_fovYDegrees * kDegrees * 0.5f), 1e-6f);
}

View Turntable::view() const {
    View view;
    view.fovYDegrees = m_fovYDegrees;
    view.target = m_target;
    view.eye = m_target + azimuthElevation(m_azimuth, m_elevation) * m_distance;
    view.up = Vec3(0.0f, 0.0f, 1.0f);
    return view;
}

}  // namespace korvel
