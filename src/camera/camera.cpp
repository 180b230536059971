/*
 * Holds a camera's position, direction and up vector and derives its matrices from them. setLookAt
 * fixes a basis in which yaw and pitch are measured, and updateFront turns those angles back into
 * a direction. The constructor fills the projection from the aspect ratio, while getView rebuilds
 * the view at each call.
 */
#include "camera/camera.h"

#include <algorithm>
#include <cmath>

namespace korvel {

float fieldOfViewTangent() { return std::tan(22.5f); }

namespace {

constexpr float kNear = 0.01f;
constexpr float kFar = 200.0f;

// Indices are column, then row. The -1 makes w equal -z, so after the divide z = -0.01 lands at
// depth -1 and z = -200 at 1.
Mat4 buildProjection(float aspect) {
    const float t = fieldOfViewTangent();
    const float zNear = kNear;
    const float zFar = kFar;
    Mat4 p(0.0f);
    p[0][0] = 1.0f / (t * aspect);
    p[1][1] = 1.0f / t;
    p[2][2] = -(zFar + zNear) / (zFar - zNear);
    p[2][3] = -1.0f;
    p[3][2] = -2.0f * zFar * zNear / (zFar - zNear);
    return p;
}

// Distance from the eye to a near plane corner, by Pythagoras over the depth, half height and half
// width.
float nearPlaneReachFor(float aspect) {
    const float t = std::abs(fieldOfViewTangent());
    return kNear * std::sqrt(1.0f + t * t * (1.0f + aspect * aspect));
}

}  // namespace

Camera::Camera(float aspect)
    : m_projection(buildProjection(aspect)), m_nearPlaneReach(nearPlaneReachFor(aspect)) {
    updateView();
    updateAngles();
}

void Camera::setLookAt(const Vec3& eye, const Vec3& target, const Vec3& up) {
    m_position = eye;
    m_front = normalise(target - eye);
    m_up = normalise(up);
    // Must precede updateAngles, which measures against this basis. X is perpendicular to the new
    // front, so yaw starts at 90.
    rebuildBasis();
    updateAngles();
    updateView();
}

Mat4 Camera::getView() {
    updateView();
    return m_view;
}

void Camera::rebuildBasis() {
    m_basisY = normalise(m_up);
    const Vec3 f = normalise(m_front);
    m_basisX = normalise(glm::cross(m_basisY, f));
    m_basisZ = normalise(glm::cross(m_basisX, m_basisY));
}

void Camera::updateAngles() {
    m_pitch = std::asin(glm::dot(m_front, m_basisY)) * kRadToDeg;
    m_pitch = clampPitch(m_pitch);
    m_yaw = std::acos(glm::dot(m_front, m_basisX) / std::cos(m_pitch * kDegToRad)) * kRadToDeg;
}

void Camera::updateFront() {
    const float p = m_pitch * kDegToRad;
    const float y = m_yaw * kDegToRad;
    const Vec3 v =
        std::cos(p) * std::cos(y) * m_basisX + std::sin(p) * m_basisY + std::cos(p) * std::sin(y) * m_basisZ;
    m_front = normalise(v);
}

void Camera::updateView() {
    const Vec3 z = -m_front;
    const Vec3 x = normalise(glm::cross(m_up, z));
    const Vec3 y = normalise(glm::cross(z, x));
    Mat4 rotation(1.0f);
    // glm stores columns, so this lays x, y and z out as rows, the inverse of an orthonormal
    // rotation.
    rotation[0] = glm::vec4(x.x, y.x, z.x, 0.0f);
    rotation[1] = glm::vec4(x.y, y.y, z.y, 0.0f);
    rotation[2] = glm::vec4(x.z, y.z, z.z, 0.0f);
    Mat4 translation(1.0f);
    translation[3] = glm::vec4(-m_position.x, -m_position.y, -m_position.z, 1.0f);
    m_view = rotation * translation;
}

}  // namespace korvel
