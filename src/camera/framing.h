#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/geometry_types.h"

namespace korvel {

// Where a camera stands and looks: the eye, the point it looks at and its up direction, and its
// lens: a perspective of the given vertical field of view, or, when parallelScale is positive,
// an orthographic projection whose frame is 2 * parallelScale mesh units high (parallel rays:
// a length appears the same size at any depth).
struct View {
    Vec3 eye{0.0f, 0.0f, 5.0f};
    Vec3 target{0.0f};
    Vec3 up{0.0f, 1.0f, 0.0f};
    // Kept in degrees, as users give it: a camera saved and loaded again is the same to the bit.
    float fovYDegrees = 30.0f;
    float parallelScale = 0.0f;

    bool orthographic() const { return parallelScale > 0.0f; }
    float fovY() const;  // radians
    Mat4 viewMatrix() const;
    Mat4 projection(float aspect, float near, float far) const;
};

// A view that can be drawn: finite numbers, an eye apart from the target, an up direction not
// along the line of sight, a field of view between 0 and 180 degrees and a parallel scale not below 0.
// std::invalid_argument naming the fault otherwise.
void checkView(const View& view);

// The distance between two points and the radius of the sphere about `centre` that holds all
// the points, taken in double precision: squaring single-precision coordinates overflows
// beyond about 1e19 and vanishes below about 1e-19, and a mesh may be of any size.
float distanceBetween(const Vec3& a, const Vec3& b);
float enclosingRadius(const std::vector<Vec3>& points, const Vec3& centre);

enum class Projection { Perspective, Orthographic };

// A view from what a user gives: refused (std::invalid_argument, saying what is wrong) unless
// every number is finite, the eye is away from the target, up is not along the line of sight,
// the field of view lies strictly between 0 and 180 degrees, and a parallel scale, when given
// is positive. Without a parallel scale the view is a perspective.
View checkedView(const Vec3& eye, const Vec3& target, const Vec3& up, float fovYDegrees,
                 std::optional<float> parallelScale);

// The view magnified `factor` times about its centre, as a lens would: a narrower field of
// view (the tangent of its half-angle divided by factor) or a smaller parallel scale. The eye
// stays where it is. factor must be positive and finite (std::invalid_argument).
View zoomed(const View& view, float factor);

// The depth range [near, far] that holds a sphere of `radius` around `centre` as this view
// sees it. Under perspective the near plane sits halfway from the eye to the sphere, and never
// closer than a thousandth of its radius, so that depth keeps its precision; a parallel view
// takes the whole sphere whatever side of the eye it lies on (the eye's distance changes
// nothing in such a picture).
void depthRange(const View& view, const Vec3& centre, float radius, float& near, float& far);

// The part of a frame's width and height a framed mesh is kept away from the edges, on each side.
constexpr float kFrameMargin = 0.05f;

// A view from `direction` (pointing from the mesh towards the eye) with the given up vector,
// placed so that every point lies inside the frame of this aspect with the margin on each side,
// and centred on the points' extent as seen from there.
// An orthographic fit has the perspective fit's eye and line of sight, centred on the points'
// box as seen from there, with the smallest parallel scale that keeps the margin.
View fitView(const std::vector<Vec3>& points, const Vec3& direction, const Vec3& up, float aspect,
             float margin = kFrameMargin, Projection projection = Projection::Perspective);

// Named views: "+x" looks from the +x side towards the mesh, and so on for -x, +y, -y, +z, -z;
// "iso" looks from (1, 1, 1). z is up, except for views along z, where y is. An unknown name
// throws std::invalid_argument listing the known ones.
void namedDirection(const std::string& name, Vec3& direction, Vec3& up);
// The names namedDirection knows, in order.
std::vector<std::string> viewNames();
// The direction towards the eye at an azimuth about z (0 looks from +x, 90 from +y) and an
// elevation above the xy plane, both in degrees.
Vec3 azimuthElevation(float azimuthDegrees, float elevationDegrees);

// The rising spiral of a recording, at t seconds: the eye turns about `axis` through the mesh's
// centre and rises from its equator at the rates the viewer's orbit has, at a distance that
// keeps a sphere of `radius` around `centre` inside a frame of this aspect, whatever the angle.
// Orthographic, the eye stands where the perspective orbit puts it, and the parallel scale
// keeps the sphere inside the frame.
View orbitView(const Vec3& centre, float radius, const Vec3& axis, double t, float aspect,
               float margin = kFrameMargin, Projection projection = Projection::Perspective);
// The same spiral from a camera the user placed: at t = 0 exactly that camera; then its eye
// turns about the camera's up direction through the point it looks at, at its own distance,
// and rises from its own elevation at the orbit's rates, stopping short of the pole. Its lens
// is kept.
View orbitFrom(const View& start, double t);
// The number of frames a recording holds at the capture rate for one orbit.
int orbitFrameCount();

// Two unit directions perpendicular to the axis and to each other, as the orbit uses them.
void orbitBasis(const Vec3& axis, Vec3& basisX, Vec3& basisZ);

}  // namespace korvel
