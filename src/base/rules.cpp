/*
 * Checks arguments and throws std::invalid_argument with a message that quotes the refused value.
 * The functions keep no state, so they can be called in any order. A cut takes two steps:
 * parseAxisCut turns its text into an axis, a side and a fraction without knowing the mesh, and
 * axisCutPlane later places that fraction in a given box.
 */
#include "base/rules.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "base/cell_indices.h"
#include "base/facts.h"

namespace korvel {

namespace {

// Spells out non-finite values itself, since how a stream prints them, such as the sign of a NaN,
// varies between platforms.
std::string describe(float value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    std::ostringstream text;
    text << value;
    return text.str();
}

}  // namespace

bool windowSizeAcceptable(int width, int height) {
    return width > 0 && height > 0 && width <= facts::kLongestWindowSide &&
           height <= facts::kLongestWindowSide;
}

void checkWindowSize(int width, int height) {
    if (!windowSizeAcceptable(width, height)) {
        throw std::invalid_argument("a window is 1 to " + std::to_string(facts::kLongestWindowSide) +
                                    " pixels a side, not " + std::to_string(width) + "x" +
                                    std::to_string(height));
    }
}

void checkOrbit(const Vec3& axis, float radius) {
    const std::string shown =
        "[" + describe(axis.x) + ", " + describe(axis.y) + ", " + describe(axis.z) + "]";
    if (!std::isfinite(axis.x) || !std::isfinite(axis.y) || !std::isfinite(axis.z)) {
        throw std::invalid_argument("the orbit's axis must be finite numbers, got " + shown);
    }
    const float lengthSquared = axis.x * axis.x + axis.y * axis.y + axis.z * axis.z;
    // Finite components are not enough, as the squares can leave float's range: 1e20 squared
    // overflows to infinity, and 1e-30 squared underflows to 0. Both are refused here, along with
    // the zero vector.
    if (!std::isfinite(lengthSquared) || !(lengthSquared > 0.0f)) {
        throw std::invalid_argument("the orbit's axis must be a non-zero direction of finite length, got " +
                                    shown);
    }
    if (!std::isfinite(radius)) {
        throw std::invalid_argument("the orbit's radius must be a finite number, got " + describe(radius));
    }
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

// Reads the text from left to right with spaces allowed between the parts: " Z > 0.5 " gives axis
// 2, keepBelow false and fraction 0.5. The fraction is not limited to 0 to 1, so a plane outside
// the box is accepted.
AxisCut parseAxisCut(const std::string& text) {
    const auto refuse = [&text] {
        throw std::invalid_argument("a cut looks like x<0.3 or z>0.5 (a fraction of the box), not '" + text +
                                    "'");
    };
    std::size_t i = 0;
    const auto skipSpace = [&] {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    };
    skipSpace();
    if (i >= text.size()) refuse();
    const char axis = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
    if (axis < 'x' || axis > 'z') refuse();
    ++i;
    skipSpace();
    if (i >= text.size() || (text[i] != '<' && text[i] != '>')) refuse();
    AxisCut cut;
    cut.axis = axis - 'x';
    cut.keepBelow = text[i] == '<';
    ++i;
    skipSpace();
    std::size_t end = text.size();
    while (end > i && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    const std::string number = text.substr(i, end - i);
    // Plain decimal numbers only: no hexadecimal, no "inf" or "nan", nothing after the number.
    if (number.empty() || number.find_first_not_of("0123456789+-.eE") != std::string::npos) refuse();
    char* stop = nullptr;
    const double value = std::strtod(number.c_str(), &stop);
    // The character filter still lets through misplaced signs and dots. For "1-2" strtod reads 1
    // and stops at the minus, and for a lone "-" it converts nothing; in both cases stop falls
    // short of the end.
    if (stop != number.c_str() + number.size()) refuse();
    // Digits alone can still overflow: "1e999" passes the filter and strtod returns infinity.
    if (!std::isfinite(value)) {
        throw std::invalid_argument("a cut's fraction of the box must be a finite number, not " + number +
                                    " in '" + text + "'");
    }
    cut.fraction = static_cast<float>(value);
    return cut;
}

void axisCutPlane(const AxisCut& cut, const BoundingBox& box, Vec3& origin, Vec3& normal) {
    if (cut.axis < 0 || cut.axis > 2) throw std::invalid_argument("a cut's axis is 0, 1 or 2");
    origin = (box.min + box.max) * 0.5f;
    // Only the cut's own axis moves off the centre. For x<0.3 in a box from x = 2 to x = 12 this
    // gives 2 + 0.3 * 10 = 5, and the normal is +x, away from the low side that is kept.
    origin[cut.axis] = box.min[cut.axis] + cut.fraction * (box.max[cut.axis] - box.min[cut.axis]);
    normal = Vec3(0.0f);
    normal[cut.axis] = cut.keepBelow ? 1.0f : -1.0f;
}

// The index arrives already written as text, so this one plain function serves every integer width
// that findBadCellIndex is instantiated with.
std::string describeBadCellIndex(const BadCellIndex& bad, std::size_t pointCount) {
    return "cell " + std::to_string(bad.cell) + " has vertex index " + bad.index + ", outside [0, " +
           std::to_string(pointCount) + ")";
}

}  // namespace korvel
