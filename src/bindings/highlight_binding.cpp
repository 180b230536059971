/*
 * Adds a `highlight` method to the window class that packs three floats into a Vec3 and passes
 * them on through constructed(self), defaulting to the z axis.
 */
#include <pybind11/stl.h>

#include <array>
#include <string>

#include "bindings/bindings.h"

namespace korvel::bindings {

void defineHighlight(WindowClass& window) {
    window.def(
        "highlight",
        [](Window* self, std::array<float, 3> axis, float radius, std::string prefixPath) {
            constructed(self).highlight(Vec3(axis[0], axis[1], axis[2]), radius, std::move(prefixPath));
        },
        py::arg("axis") = std::array<float, 3>{0.0f, 0.0f, 1.0f}, py::arg("radius") = 4,
        py::arg("prefixPath") = ".");
}

}  // namespace korvel::bindings
