#pragma once

#include "camera/framing.h"

namespace korvel {

// The interactive window's default camera: it turns about the vertical (z) axis through the
// point it looks at, tilts up and down short of the poles, moves nearer or farther, and pans
// across the view. Pure arithmetic on pixel movements, so it is tested without a window.
class Turntable {
public:
    // Starts from a fitted view, which reset() returns to.
    explicit Turntable(const View& home);

    void reset();
    // Dragging across the whole height turns by kDegreesPerPixel times the pixels moved.
    void rotate(float dxPixels, float dyPixels);
    // Each step brings the eye kZoomStep nearer (positive) or farther (negative).
    void zoom(float steps);
    // Moves the view so that the point under the cursor follows it, for a frame this many pixels high.
    void pan(float dxPixels, float dyPixels, int frameHeight);
    // Turns about `target` from where the eye is looking now, near enough that a sphere of this
    // radius fills about a sixth of the view's height.
    void centreOn(const Vec3& target, float radius);

    View view() const;
    float azimuth() const { return m_azimuth; }
    float elevation() const { return m_elevation; }
    float distance() const { return m_distance; }

    static constexpr float kDegreesPerPixel = 0.4f;
    static constexpr float kZoomStep = 0.85f;
    static constexpr float kMostElevation = 89.0f;

private:
    View m_home;
    Vec3 m_target{0.0f};
    float m_azimuth = 0.0f;    // degrees about z, 0 looking from +x
    float m_elevation = 0.0f;  // degrees above the xy plane
    float m_distance = 1.0f;
    float m_fovYDegrees = 30.0f;
};

}  // namespace korvel
