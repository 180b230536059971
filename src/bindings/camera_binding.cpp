// The interactive window's turntable camera, for the pages and widgets that turn a mesh from
// Python: the same arithmetic, so that a drag turns the mesh alike everywhere.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <optional>

#include "camera/framing.h"
#include "camera/turntable.h"

namespace py = pybind11;

namespace korvel::bindings {

namespace {

Vec3 vec(const std::array<float, 3>& v) { return Vec3(v[0], v[1], v[2]); }

// Copies the view into plain Python tuples, so a tuple read earlier does not change when the
// turntable moves. The order is that of makeTurntable's parameters, so the four items can be
// passed back to build a turntable from the current view.
py::tuple viewTuple(const View& v) {
    const auto triple = [](const Vec3& a) { return py::make_tuple(a.x, a.y, a.z); };
    return py::make_tuple(triple(v.eye), triple(v.target), triple(v.up), v.fovYDegrees);
}

// Serves as Python's __init__. The std::array parameters rely on pybind11/stl.h, which accepts a
// sequence only if it has exactly three items that convert to float. checkView runs before the
// Turntable is built, so an exception from it leaves no object behind.
Turntable makeTurntable(std::array<float, 3> eye, std::array<float, 3> target, std::array<float, 3> up,
                        float fovYDegrees) {
    View home;
    home.eye = vec(eye);
    home.target = vec(target);
    home.up = vec(up);
    home.fovYDegrees = fovYDegrees;
    checkView(home);
    return Turntable(home);
}

}  // namespace

// Registers the class on the module. Each method goes straight to the C++ Turntable, so no camera
// arithmetic is repeated here, and the step constants are exposed read-only from the class itself.
// Lambdas are used where the result needs shaping: copy() returns a new object by value, and view
// is built anew at each access.
void defineCamera(py::module_& m) {
    py::class_<Turntable>(
        m, "Turntable",
        "The window's turntable camera: turns about z through its target, tilts short of the poles, zooms "
        "and pans, by pixels moved.")
        .def(py::init(&makeTurntable), py::arg("eye"), py::arg("target"), py::arg("up"),
             py::arg("fov_y_degrees"), "Starts from this view, which reset() returns to.")
        .def(
            "copy", [](const Turntable& t) { return Turntable(t); },
            "An independent turntable in the same state.")
        .def("reset", &Turntable::reset)
        .def("rotate", &Turntable::rotate, py::arg("dx"), py::arg("dy"),
             "Turns for a drag of this many pixels across and down.")
        .def("zoom", &Turntable::zoom, py::arg("steps"), "Moves nearer (positive steps) or farther.")
        .def("pan", &Turntable::pan, py::arg("dx"), py::arg("dy"), py::arg("frame_height"),
             "Moves the view so that the point under the cursor follows a drag in a frame this high.")
        .def_property_readonly(
            "view", [](const Turntable& t) { return viewTuple(t.view()); },
            "(eye, target, up, fov_y_degrees).")
        .def_property_readonly("azimuth", &Turntable::azimuth)
        .def_property_readonly("elevation", &Turntable::elevation)
        .def_property_readonly("distance", &Turntable::distance)
        .def_readonly_static("DEGREES_PER_PIXEL", &Turntable::kDegreesPerPixel)
        .def_readonly_static("ZOOM_STEP", &Turntable::kZoomStep)
        .def_readonly_static("MOST_ELEVATION", &Turntable::kMostElevation);
}

}  // namespace korvel::bindings
