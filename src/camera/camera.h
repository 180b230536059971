#pragma once

#include "base/geometry_types.h"
#include "camera/control_input.h"

namespace korvel {

// A fly-through camera. Yaw and pitch are measured in a reference basis that every
// setLookAt rebuilds, so cursor turning continues smoothly from any placed view.
// All arithmetic is single precision; angles are kept in degrees.
class Camera {
public:
    // The projection's aspect is the frame's width over its height.
    explicit Camera(float aspect = 4.0f / 3.0f);

    void setLookAt(const Vec3& eye, const Vec3& target, const Vec3& up);

    Mat4 getView();
    Mat4 getProjection() const { return m_projection; }
    Vec3 getPosition() const { return m_position; }

    // Per-frame controls, called in this order after the scene is drawn.
    void processInput(const ControlInput& input);
    void processViewpointKeys(const ControlInput& input, BoundingBox box);
    // Returns true when an orbit has just completed and the window should close.
    bool updateOrbit(const ControlInput& input);
    void startOrbit(const Vec3& axis, float radius);

    // Internal steps, public for the controls' tests.
    void rebuildBasis();
    void updateAngles();
    void updateFront();
    void updateView();

    // Read access for tests and for the window.
    Vec3 front() const { return m_front; }
    Vec3 up() const { return m_up; }
    Vec3 basisX() const { return m_basisX; }
    Vec3 basisY() const { return m_basisY; }
    Vec3 basisZ() const { return m_basisZ; }
    float pitch() const { return m_pitch; }
    float yaw() const { return m_yaw; }
    float deltaTime() const { return m_deltaTime; }
    bool orbiting() const { return m_orbiting; }
    float orbitAzimuth() const { return m_orbitAzimuth; }
    float orbitElevation() const { return m_orbitElevation; }
    Vec3 orbitAxis() const { return m_orbitAxis; }
    Vec3 orbitBasisX() const { return m_orbitBasisX; }
    Vec3 orbitBasisZ() const { return m_orbitBasisZ; }
    void setAngles(float yawDegrees, float pitchDegrees) {
        m_yaw = yawDegrees;
        m_pitch = pitchDegrees;
    }

    // The farthest a point of the near clipping plane's visible rectangle lies from the eye:
    // geometry farther from the eye than this is never cut open by the near plane.
    float nearPlaneReach() const { return m_nearPlaneReach; }

    static constexpr float kDegToRad = 0.017453292f;
    static constexpr float kRadToDeg = 57.29578f;
    // Looking straight up or down would leave the view without a horizon.
    static constexpr float kPitchLimit = 89.0f;

private:
    static float clampPitch(float pitch) {
        if (pitch > kPitchLimit) return kPitchLimit;
        if (pitch < -kPitchLimit) return -kPitchLimit;
        return pitch;
    }

    Vec3 m_position{0.0f, 0.0f, 3.0f};
    Vec3 m_front{0.0f, 0.0f, -1.0f};
    Vec3 m_up{0.0f, 1.0f, 0.0f};
    Vec3 m_basisX{1.0f, 0.0f, 0.0f};
    Vec3 m_basisY{0.0f, 1.0f, 0.0f};
    Vec3 m_basisZ{0.0f, 0.0f, 1.0f};
    Mat4 m_view{1.0f};
    Mat4 m_projection{1.0f};
    float m_nearPlaneReach = 0.0f;
    float m_pitch = 0.0f;
    float m_yaw = 0.0f;
    float m_lastCursorX = 0.0f;
    float m_lastCursorY = 0.0f;
    float m_deltaTime = 0.0f;
    float m_lastFrameTime = 0.0f;
    float m_mouseSensitivity = 0.05f;
    float m_moveSpeed = 10.0f;
    int m_warmupSteps = 2;
    Vec3 m_orbitBasisX{1.0f, 0.0f, 0.0f};
    Vec3 m_orbitAxis{0.0f, 1.0f, 0.0f};
    Vec3 m_orbitBasisZ{0.0f, 0.0f, 1.0f};
    float m_orbitRadius = 1.0f;
    float m_orbitAzimuth = 0.0f;
    float m_orbitElevation = 0.0f;
    bool m_orbitKeyDown = false;
    bool m_orbiting = false;
};

// The tangent of 22.5 taken in radians (0.5578517): the projection and the viewpoint keys
// both use this value, not tan(22.5 degrees).
float fieldOfViewTangent();

}  // namespace korvel
