#include "bindings/bindings.h"

namespace korvel::bindings {

void defineWindowConstructors(WindowClass& window) {
    window.def(py::init<>());
    window.def(py::init<int, int, bool>(), py::arg("width") = 800, py::arg("height") = 600,
               py::arg("isVisible") = true);
}

void defineRun(WindowClass& window) { window.def("run", &Window::run, py::arg("nFrames") = 0); }

}  // namespace korvel::bindings
