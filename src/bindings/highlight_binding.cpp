#include <array>
#include <cmath>
#include <string>

#include <pybind11/stl.h>

#include "bindings/bindings.h"

namespace korvel::bindings {

namespace {

void checkOrbit(const std::array<float, 3>& axis, float radius, const std::string& prefixPath) {
    const float lengthSquared = axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2];
    if (!std::isfinite(axis[0]) || !std::isfinite(axis[1]) || !std::isfinite(axis[2]) ||
        !std::isfinite(lengthSquared) || !(lengthSquared > 0.0f)) {
        throw py::value_error("highlight() needs a finite, non-zero axis, got [" + std::to_string(axis[0]) +
                              ", " + std::to_string(axis[1]) + ", " + std::to_string(axis[2]) + "]");
    }
    if (!std::isfinite(radius) || radius == 0.0f) {
        throw py::value_error("highlight() needs a finite, non-zero radius, got " + std::to_string(radius));
    }
    // A NUL would silently cut the path short and send the frames somewhere else.
    if (prefixPath.find('\0') != std::string::npos) {
        throw py::value_error("highlight() prefixPath must not contain a NUL character");
    }
}

}  // namespace

void defineHighlight(WindowClass& window) {
    window.def(
        "highlight",
        [](Window& self, std::array<float, 3> axis, float radius, std::string prefixPath) {
            checkOrbit(axis, radius, prefixPath);
            self.highlight(Vec3(axis[0], axis[1], axis[2]), radius, std::move(prefixPath));
        },
        py::arg("axis") = std::array<float, 3>{0.0f, 0.0f, 1.0f}, py::arg("radius") = 4,
        py::arg("prefixPath") = ".");
}

}  // namespace korvel::bindings
