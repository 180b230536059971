#include <string>

#include "base/rules.h"
#include "bindings/bindings.h"
#include "platform/console.h"

namespace py = pybind11;

namespace {

// Console messages go through sys.stdout, so they keep their order with Python's own output
// and show where Python's output shows (redirections, notebooks).
void writeToPythonStdout(const std::string& line) {
    try {
        py::object stdout_ = py::module_::import("sys").attr("stdout");
        if (!stdout_.is_none()) {
            stdout_.attr("write")(line + "\n");
            stdout_.attr("flush")();
            return;
        }
    } catch (py::error_already_set&) {
        // Fall through to the process's own standard output.
    }
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

}  // namespace

PYBIND11_MODULE(_pykorvel, m) {
    m.attr("Hello") = 43;

    korvel::bindings::WindowClass window(m, "Window");
    korvel::bindings::defineWindowConstructors(window);
    korvel::bindings::defineSetData(window);
    korvel::bindings::defineHighlight(window);
    korvel::bindings::defineRun(window);
    korvel::bindings::defineTetMeshBuffer(m);

    // A null where the viewer needs an object is a wrong argument type to Python.
    py::register_local_exception_translator([](std::exception_ptr error) {
        try {
            if (error) std::rethrow_exception(error);
        } catch (const korvel::NullArgument& null) {
            PyErr_SetString(PyExc_TypeError, null.what());
        }
    });

    korvel::setConsoleSink(writeToPythonStdout);
    // Windows still alive at exit are closed while the interpreter runs, before the GL
    // driver's own exit handlers: tearing GLFW down after those crashes on Mesa.
    py::module_::import("atexit").attr("register")(py::cpp_function([] { korvel::Window::closeAll(); }));
}
