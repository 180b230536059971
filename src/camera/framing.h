#pragma once

#include <string>
#include <vector>

#include "base/geometry_types.h"

namespace korvel {

// Where a camera stands and looks: the eye, the point it looks at and its up direction,
// with a perspective of the given vertical field of view.
struct View {
    Vec3 eye{0.0f, 0.0f, 5.0f};
    Vec3 target{0.0f};
    Vec3 up{0.0f, 1.0f, 0.0f};
    float fovY = 0.5235988f;  // 30 degrees, in radians

    Mat4 viewMatrix() const;
    Mat4 projection(float aspect, float near, float far) const;
};

// The part of a frame's width and height a framed mesh is kept away from the edges, on each side.
constexpr float kFrameMargin = 0.05f;

// A view from `direction` (pointing from the mesh towards the eye) with the given up vector,
// placed so that every point lies inside the frame of this aspect with the margin on each side,
// and centred on the points' extent as seen from there.
View fitView(const std::vector<Vec3>& points, const Vec3& direction, const Vec3& up, float aspect,
             float margin = kFrameMargin);

// Named views: "+x" looks from the +x side towards the mesh, and so on for -x, +y, -y, +z, -z;
// "iso" looks from (1, 1, 1). z is up, except for views along z, where y is. An unknown name
// throws std::invalid_argument listing the known ones.
void namedDirection(const std::string& name, Vec3& direction, Vec3& up);
// The direction towards the eye at an azimuth about z (0 looks from +x, 90 from +y) and an
// elevation above the xy plane, both in degrees.
Vec3 azimuthElevation(float azimuthDegrees, float elevationDegrees);

// The rising spiral of a recording, at t seconds: the eye turns about `axis` through the mesh's
// centre and rises from its equator at the rates the viewer's orbit has, at a distance that
// keeps a sphere of `radius` around `centre` inside a frame of this aspect, whatever the angle.
View orbitView(const Vec3& centre, float radius, const Vec3& axis, double t, float aspect,
               float margin = kFrameMargin);
// The number of frames a recording holds at the capture rate for one orbit.
int orbitFrameCount();

// Two unit directions perpendicular to the axis and to each other, as the orbit uses them.
void orbitBasis(const Vec3& axis, Vec3& basisX, Vec3& basisZ);

}  // namespace korvel
