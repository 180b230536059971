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

}  // namespace korvel::bindings
