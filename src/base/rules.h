#pragma once

#include <stdexcept>
#include <string>

#include "base/geometry_types.h"

// The rules that the arguments of the viewer's calls obey. Each is written once, here: the
// C++ calls enforce them, the bindings translate their exceptions, and the command line asks
// the same functions through the native module.

namespace korvel {

// A null where an object is required. Python bindings raise TypeError for it.
class NullArgument : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// Whether a window of this size can be made at all: both sides positive and within X11's
// limit. GLFW refuses a zero size but aborts the process on a negative one.
bool windowSizeAcceptable(int width, int height);
// std::invalid_argument unless windowSizeAcceptable.
void checkWindowSize(int width, int height);

// An orbit needs a finite axis of non-zero length and a finite, non-zero radius (a negative
// one starts on the other side). std::invalid_argument otherwise.
void checkOrbit(const Vec3& axis, float radius);

// The directory prefix of recorded frames: not empty (that would put frames at the
// filesystem's root) and without a NUL (which would silently cut the path short).
void checkFramePrefix(const std::string& prefixPath);

// The short form of a cut, "x<0.3" or "z > 0.5": the axis, the side it keeps and where it lies
// as a fraction of the mesh's bounding box along that axis (0 its low side, 1 its high side).
struct AxisCut {
    int axis = 0;           // 0, 1, 2 for x, y, z
    bool keepBelow = true;  // "<": keeps the cells with a corner below the plane
    float fraction = 0.5f;
};
// std::invalid_argument naming the text unless it has that form with a finite number.
AxisCut parseAxisCut(const std::string& text);
// The plane of such a cut through a box: the point on it at the box's centre and the normal
// that points away from the side kept.
void axisCutPlane(const AxisCut& cut, const BoundingBox& box, Vec3& origin, Vec3& normal);

}  // namespace korvel
