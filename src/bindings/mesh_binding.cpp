#include <array>
#include <memory>
#include <vector>

#include <pybind11/stl.h>

#include "bindings/bindings.h"

namespace korvel::bindings {

void defineSetData(WindowClass& window) {
    window.def("setData", [](Window& self, std::shared_ptr<TetMeshBuffer> buffer) {
        if (!buffer) throw py::type_error("setData() needs a TetMeshBuffer, not None");
        self.setData(std::move(buffer));
    });
}

void defineTetMeshBuffer(py::module_& module) {
    py::class_<TetMeshBuffer, std::shared_ptr<TetMeshBuffer>>(module, "TetMeshBuffer")
        .def(py::init([] {
            auto context = GlContext::active();
            if (!context) {
                throw std::runtime_error(
                    "TetMeshBuffer needs an OpenGL context: create a Window first");
            }
            return std::make_shared<TetMeshBuffer>(std::move(context));
        }))
        .def("bufferCells", [](TetMeshBuffer& self, std::vector<std::array<float, 3>> vertices,
                               std::vector<std::array<int, 4>> cells) {
            self.bufferCells(vertices, cells);
        });
}

}  // namespace korvel::bindings
