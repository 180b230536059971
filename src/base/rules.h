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

}  // namespace korvel
