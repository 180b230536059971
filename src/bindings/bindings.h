#pragma once

#include <pybind11/pybind11.h>

#include "viewer/window.h"

namespace korvel::bindings {

namespace py = pybind11;

using WindowClass = py::class_<Window>;

// Window's members, defined in this order: the two constructors, setData, highlight, run.
void defineWindowConstructors(WindowClass& window);
void defineSetData(WindowClass& window);
void defineHighlight(WindowClass& window);
void defineRun(WindowClass& window);
void defineTetMeshBuffer(py::module_& module);

// The object behind `self`, refused when its __init__ never ran (an instance made with
// __new__ alone has no native object behind it).
template <class T>
T& constructed(T* self) {
    if (self == nullptr) {
        throw py::type_error("this object was never initialised: its __init__ did not run");
    }
    return *self;
}

}  // namespace korvel::bindings
