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

// The object behind `self`, refused when its __init__ never ran. An instance made with
// __new__ alone carries storage that was never constructed; pybind11 registers an instance
// under its object's address only once the constructor has run, so an unregistered address
// is one that must not be touched.
template <class T>
T& constructed(T* self) {
    if (self == nullptr || !py::detail::get_object_handle(self, py::detail::get_type_info(typeid(T)))) {
        throw py::type_error("this object was never initialised: its __init__ did not run");
    }
    return *self;
}

}  // namespace korvel::bindings
