// korvel._native: what the korvel package learns from the viewer rather than keeping copies
// of: the fixed facts of recordings and the rules that arguments obey.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <string>

#include "base/facts.h"
#include "base/rules.h"
#include "bindings/mesh_arguments.h"
#include "viewer/window.h"

namespace py = pybind11;

namespace korvel::bindings {
// These are declared by hand and defined in their own sources, such as defineRender in
// render_binding.cpp and defineProbe in probe_binding.cpp. A signature that differs from its
// definition is noticed only when the module is linked.
void defineRender(py::module_& m);
void defineFormats(py::module_& m);
void defineLegacyVtk(py::module_& m);
void defineResults(py::module_& m);
void defineGeometry(py::module_& m);
void defineCamera(py::module_& m);
void defineProbe(py::module_& m);
void defineCellSplit(py::module_& m);
}  // namespace korvel::bindings

PYBIND11_MODULE(_native, m) {
    m.doc() = "Facts and argument rules of the native viewer, for the korvel package.";
    // The facts become Python objects once, at import, so rebinding one of these names in Python
    // changes nothing in the viewer.
    m.attr("CAPTURE_FPS") = korvel::facts::kCaptureFps;
    m.attr("ORBIT_SECONDS") = korvel::facts::kOrbitSeconds;
    m.attr("FRAME_PREFIX") = korvel::facts::kFramePrefix;
    m.attr("FRAME_SUFFIX") = korvel::facts::kFrameSuffix;
    m.attr("LONGEST_WINDOW_SIDE") = korvel::facts::kLongestWindowSide;
    m.attr("DEFAULT_SIZE") = py::make_tuple(korvel::Window::kDefaultWidth, korvel::Window::kDefaultHeight);

    m.def("check_window_size", &korvel::checkWindowSize, py::arg("width"), py::arg("height"),
          "Raise ValueError unless a window of this size can be made.");
    m.def(
        "check_orbit",
        [](std::array<float, 3> axis, float radius) {
            // The axis comes from a sequence of exactly three numbers; another length is a
            // TypeError before checkOrbit runs.
            korvel::checkOrbit(korvel::Vec3(axis[0], axis[1], axis[2]), radius);
        },
        py::arg("axis"), py::arg("radius"),
        "Raise ValueError unless the orbit's axis and radius are usable.");
    m.def(
        "check_cells",
        [](const py::object& tets, std::size_t pointCount) {
            // The indices arrive as the caller's own object, not as a typed array: narrowing to 32
            // bits in the signature could wrap 4294967296 to 0 before it was checked.
            korvel::bindings::checkCells(tets, pointCount);
        },
        py::arg("tets"), py::arg("point_count"),
        "Raise ValueError naming the first cell index outside [0, point_count), as given (before any "
        "narrowing to 32 bits), and TypeError for indices that are not integers.");
    m.def("check_frame_prefix", &korvel::checkFramePrefix, py::arg("prefix"),
          "Raise ValueError unless frames can be written under this directory prefix.");
    // A function and not an attribute, because the answer depends on the moment it is asked.
    m.def("display_connected", &korvel::Window::displayConnected,
          "Whether a window made in this process holds a connection to a display.");
    m.def("headless_rendering_available", &korvel::Window::hiddenWindowsNeedNoDisplay,
          "Whether a hidden window (isVisible=False) made now renders without any display server.");
    // Each call adds its names to this same module. Leaving one out still builds, and shows only
    // as names missing in Python.
    korvel::bindings::defineRender(m);
    korvel::bindings::defineFormats(m);
    korvel::bindings::defineLegacyVtk(m);
    korvel::bindings::defineResults(m);
    korvel::bindings::defineGeometry(m);
    korvel::bindings::defineCamera(m);
    korvel::bindings::defineProbe(m);
    korvel::bindings::defineCellSplit(m);
}
