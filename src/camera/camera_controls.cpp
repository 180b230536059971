// The per-frame controls of the camera: free flight, viewpoint keys and the orbit.
#include <cmath>

#include "base/facts.h"
#include "camera/camera.h"
#include "camera/framing.h"

namespace korvel {

namespace {

// A viewpoint key puts the eye this far beyond the distance at which the box's side just fills the view.
constexpr float kViewpointMargin = 2.0f;

}  // namespace

void Camera::processInput(const ControlInput& input) {
    const float t = input.time;
    if (m_warmupSteps != 0) {
        // The first steps only take references, so the cursor's start position and the
        // clock's reading at the start do not jolt the view.
        --m_warmupSteps;
        // Having taken these references, a warm-up step falls through to the code below, where the
        // time step and cursor offsets come out as zero.
        m_lastCursorX = static_cast<float>(input.cursorX);
        m_lastCursorY = static_cast<float>(input.cursorY);
        m_lastFrameTime = t;
    }
    const float dt = t - m_lastFrameTime;
    m_lastFrameTime = t;
    // Stored before the orbit's early return because updateOrbit advances its angles by this same
    // step.
    m_deltaTime = dt;
    if (m_orbiting) return;

    const float step = dt * m_moveSpeed;
    Vec3 move(0.0f);
    if (input.forward) move += m_front;
    if (input.backward) move -= m_front;
    if (input.right) move += normalise(glm::cross(m_front, m_up));
    if (input.left) move -= normalise(glm::cross(m_front, m_up));
    m_position += move * step;

    const float xf = static_cast<float>(input.cursorX);
    const float yf = static_cast<float>(input.cursorY);
    // At 0.05 degrees per unit of cursor travel, 20 units to the right add 1 degree of yaw, and 20
    // units of growing y take 1 degree off the pitch.
    m_yaw += (xf - m_lastCursorX) * m_mouseSensitivity;
    m_pitch += (yf - m_lastCursorY) * (-m_mouseSensitivity);
    m_lastCursorX = xf;
    m_lastCursorY = yf;
    m_pitch = clampPitch(m_pitch);
    updateFront();
}

void Camera::processViewpointKeys(const ControlInput& input, BoundingBox box) {
    const Vec3 c = (box.min + box.max) * 0.5f;
    // This is the view's height at unit distance, about 1.1157. A side of 11.157 therefore gives
    // 10 + 2 = 12, measured from the box's centre.
    const float h = 2.0f * fieldOfViewTangent();
    const float dx = (box.max.x - box.min.x) / h + kViewpointMargin;
    const float dy = (box.max.y - box.min.y) / h + kViewpointMargin;
    const float dz = (box.max.z - box.min.z) / h + kViewpointMargin;
    const Vec3 yUp(0.0f, 1.0f, 0.0f);
    const Vec3 zUp(0.0f, 0.0f, 1.0f);
    struct Viewpoint {
        Vec3 eye;
        Vec3 up;
    };
    // The index is the key's digit. Each distance covers the larger of the two sides seen across
    // that line of sight, and the views along y take z as up because y would lie along the sight.
    const Viewpoint viewpoints[6] = {
        {c + Vec3(0.0f, 0.0f, std::max(dx, dy)), yUp}, {c - Vec3(0.0f, 0.0f, std::max(dx, dy)), yUp},
        {c + Vec3(0.0f, std::max(dx, dz), 0.0f), zUp}, {c - Vec3(0.0f, std::max(dx, dz), 0.0f), zUp},
        {c + Vec3(std::max(dy, dz), 0.0f, 0.0f), yUp}, {c - Vec3(std::max(dy, dz), 0.0f, 0.0f), yUp},
    };
    // With several keys down, the highest index is applied last.
    for (int i = 0; i < 6; ++i) {
        if (input.digit[i] || input.keypad[i]) setLookAt(viewpoints[i].eye, c, viewpoints[i].up);
    }
}

// With both angles at zero the first eye lies at radius along m_orbitBasisX, so every start begins
// on the orbit's equator.
void Camera::startOrbit(const Vec3& axis, float radius) {
    m_orbitAxis = normalise(axis);
    orbitBasis(axis, m_orbitBasisX, m_orbitBasisZ);
    m_orbitAzimuth = 0.0f;
    m_orbitElevation = 0.0f;
    m_orbiting = true;
    m_orbitRadius = radius;
}

bool Camera::updateOrbit(const ControlInput& input) {
    // Only the frame in which the key goes down toggles the orbit; a held key does nothing more.
    if (input.orbitToggle && !m_orbitKeyDown) {
        if (m_orbiting) {
            m_orbiting = false;
        } else {
            startOrbit(Vec3(0.0f, 0.0f, 1.0f), facts::kDefaultOrbitRadius);
        }
    }
    // Recorded ahead of the return below, or a key still held after stopping an orbit would start
    // it again on the next frame.
    m_orbitKeyDown = input.orbitToggle;
    if (!m_orbiting) return false;

    const float theta = m_orbitAzimuth * kDegToRad;
    const float phi = m_orbitElevation * kDegToRad;
    const float r = m_orbitRadius;
    // A circle about the origin, lifted towards the axis by phi: azimuth 0 lies on m_orbitBasisX,
    // azimuth 90 on m_orbitBasisZ.
    const Vec3 eye = r * std::sin(phi) * m_orbitAxis + r * std::cos(phi) * std::cos(theta) * m_orbitBasisX +
                     r * std::cos(phi) * std::sin(theta) * m_orbitBasisZ;
    setLookAt(eye, Vec3(0.0f), m_orbitAxis);
    // Advanced after the view is placed, so the first frame shows the starting angles and the step
    // that passes the limit is never drawn.
    m_orbitAzimuth += m_deltaTime * facts::kOrbitAzimuthRate;
    m_orbitElevation += m_deltaTime * facts::kOrbitElevationRate;
    if (m_orbitElevation > facts::kOrbitElevationLimit) {
        m_orbiting = false;
        return true;
    }
    return false;
}

}  // namespace korvel
