/*
 * Gives Python's Window its two constructors and its run method, which passes the pointer from
 * Python through constructed() before using it; nFrames defaults to 0.
 */
#include "bindings/bindings.h"

namespace korvel::bindings {

void defineWindowConstructors(WindowClass& window) {
    window.def(py::init<>());
    window.def(py::init<int, int, bool>(), py::arg("width") = Window::kDefaultWidth,
               py::arg("height") = Window::kDefaultHeight, py::arg("isVisible") = true);
}

void defineRun(WindowClass& window) {
    window.def(
        "run", [](Window* self, int nFrames) { constructed(self).run(nFrames); }, py::arg("nFrames") = 0);
}

}  // namespace korvel::bindings
