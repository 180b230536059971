/*
 * Checks call arguments and throws std::invalid_argument with a message that shows the limit or
 * the value refused. Within a check the order matters: the axis components are known to be finite
 * before their squared length is judged, so a bad component gets its own message.
 */
#include "base/rules.h"

#include <cmath>
#include <sstream>

#include "base/facts.h"

namespace korvel {

namespace {

// Names nan and the infinities itself. Other values go through a stream with six significant
// digits, so 0.1f reads 0.1 where std::to_string would give 0.100000.
std::string describe(float value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    std::ostringstream text;
    text << value;
    return text.str();
}

}  // namespace

bool windowSizeAcceptable(int width, int height) {
    return width > 0 && height > 0 && width <= facts::kLongestWindowSide && height <= facts::kLongestWindowSide;
}

void checkWindowSize(int width, int height) {
    if (!windowSizeAcceptable(width, height)) {
        throw std::invalid_argument("a window is 1 to " + std::to_string(facts::kLongestWindowSide) +
                                    " pixels a side, not " + std::to_string(width) + "x" + std::to_string(height));
    }
}

void checkOrbit(const Vec3& axis, float radius) {
    const std::string shown = "[" + describe(axis.x) + ", " + describe(axis.y) + ", " + describe(axis.z) + "]";
    if (!std::isfinite(axis.x) || !std::isfinite(axis.y) || !std::isfinite(axis.z)) {
        throw std::invalid_argument("the orbit's axis must be finite numbers, got " + shown);
    }
    const float lengthSquared = axis.x * axis.x + axis.y * axis.y + axis.z * axis.z;
    // Finite components can still fail here: 1e20 squared overflows a float to infinity, and 1e-30
    // squared underflows to 0, which leaves no usable length to normalise by.
    if (!std::isfinite(lengthSquared) || !(lengthSquared > 0.0f)) {
        throw std::invalid_argument("the orbit's axis must be a non-zero direction of finite length, got " + shown);
    }
    if (!std::isfinite(radius)) {
        throw std::invalid_argument("the orbit's radius must be a finite number, got " + describe(radius));
    }
    // Negative zero compares equal to 0 and is refused as well.
    if (radius == 0.0f) throw std::invalid_argument("the orbit's radius must not be 0");
}

void checkFramePrefix(const std::string& prefixPath) {
    if (prefixPath.empty()) {
        throw std::invalid_argument(
            "the frames' directory prefix is empty; give a directory (\".\" for the current one)");
    }
    if (prefixPath.find('\0') != std::string::npos) {
        throw std::invalid_argument("the frames' directory prefix must not contain a NUL character");
    }
}

}  // namespace korvel
