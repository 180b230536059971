#include <memory>

#include "bindings/bindings.h"
#include "bindings/mesh_arguments.h"

namespace korvel::bindings {

void defineSetData(WindowClass& window) {
    window.def("setData", [](Window* self, std::shared_ptr<TetMeshBuffer> buffer) {
        constructed(self).setData(std::move(buffer));
    });
}

void defineTetMeshBuffer(py::module_& module) {
    py::class_<TetMeshBuffer, std::shared_ptr<TetMeshBuffer>>(module, "TetMeshBuffer")
        .def(py::init([] {
            auto context = GlContext::active();
            if (!context) {
                throw std::runtime_error("TetMeshBuffer needs an OpenGL context: create a Window first");
            }
            return std::make_shared<TetMeshBuffer>(std::move(context));
        }))
        // NumPy arrays of the common dtypes are read in place; everything else, and the
        // signature text, is the standard nested-sequence conversion.
        .def("bufferCells",
             [](TetMeshBuffer* self, const PositionsArgument& vertices, const CellsArgument& cells) {
                 constructed(self).bufferCells(vertices.view, cells.view);
             });
}

}  // namespace korvel::bindings
