// Geometry for a simulation's results: slices, smooth clips and level surfaces of fields,
// arrows of vector fields, each a triangle soup ready for a layer. Translation only: the work
// is in mesh/level_sets and mesh/glyphs, done without the interpreter's lock.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bindings/input_arrays.h"
#include "bindings/mesh_arguments.h"
#include "bindings/owned_arrays.h"
#include "mesh/glyphs.h"
#include "mesh/level_sets.h"
#include "mesh/triangulation.h"

namespace py = pybind11;

namespace korvel::bindings {

namespace {

Vec3 vec(const std::array<float, 3>& v) { return Vec3(v[0], v[1], v[2]); }

// The exception reaches Python as a ValueError before any cutting starts. The normal is only
// tested here, not normalised, so the cut receives it at the caller's length.
void checkPlane(const std::array<float, 3>& normal) {
    // The negated test also catches NaN, because a comparison with NaN is false: (0, 0, 0) has
    // length 0 and (NaN, 0, 1) has length NaN, and both throw, while a test for length <= 0 would
    // let the second through.
    if (!(glm::length(vec(normal)) > 0.0f))
        throw py::value_error("a plane's normal must be finite and not zero");
}

using PlaneCut = TriangleSoup (*)(ArrayView<Position>, ArrayView<Cell>, const Vec3&, const Vec3&,
                                  const FieldValues&);

// A plane's geometry source (a slice, a smooth clip) from the checked mesh and field, computed
// without holding the interpreter.
template <PlaneCut cut>
py::tuple planeSoup(Points points, const py::object& tets, std::array<float, 3> origin,
                    std::array<float, 3> normal, std::optional<Values> values, bool perCell) {
    // The mesh comes first because the values are checked against it. It stays in scope past the
    // unlocked block, so the views taken from it there remain valid.
    const MeshArrays mesh = checkedMesh(std::move(points), tets);
    const FieldValues field{checkedValues(values, mesh, perCell, "values"), perCell};
    checkPlane(normal);
    TriangleSoup soup;
    {
        // Other Python threads can run during the cut. The destructor takes the lock back at the
        // closing brace, also when the cut throws, so nothing inside may create or release a
        // Python object.
        py::gil_scoped_release unlocked;
        soup = cut(mesh.positions(), mesh.cellView(), vec(origin), vec(normal), field);
    }
    // Building the tuple needs the lock again, which is why soup is declared before the block and
    // converted after it.
    return soupArrays(std::move(soup));
}

}  // namespace

void defineResults(py::module_& m) {
    // pybind11 matches these names to planeSoup's parameters by position, so both lists must keep
    // the same order.
    m.def("slice_mesh", planeSoup<slicePlane>, py::arg("points"), py::arg("tets"), py::arg("origin"),
          py::arg("normal"), py::kw_only(), py::arg("values") = py::none(), py::arg("per_cell") = false,
          "The plane through origin with this normal, cut through every cell it meets: (positions (3T, 3), "
          "values (3T,) or None, cells (T,)), facing the normal's side; values per point interpolated, per "
          "cell constant.");
    m.def("clip_mesh", planeSoup<clipPlane>, py::arg("points"), py::arg("tets"), py::arg("origin"),
          py::arg("normal"), py::kw_only(), py::arg("values") = py::none(), py::arg("per_cell") = false,
          "The mesh's part on the side the normal points away from, cut smoothly through the cells: the cut "
          "face and the clipped outside, as slice_mesh returns them.");
    m.def(
        "isosurface",
        [](Points points, const py::object& tets, Values field, std::vector<float> levels,
           std::optional<Values> values, bool perCell) {
            const MeshArrays mesh = checkedMesh(std::move(points), tets);
            // The contoured field is checked per point whatever per_cell says; the flag describes
            // only the colouring values.
            const ArrayView<float> scalar = checkedValues(field, mesh, false, "field");
            const FieldValues colour{checkedValues(values, mesh, perCell, "values"), perCell};
            TriangleSoup soup;
            {
                py::gil_scoped_release unlocked;
                // levels was converted to a C++ vector before the lambda ran, so reading it needs
                // no lock.
                soup = levelSurfaces(mesh.positions(), mesh.cellView(), scalar, levels, colour);
            }
            return soupArrays(std::move(soup));
        },
        py::arg("points"), py::arg("tets"), py::arg("field"), py::arg("levels"), py::kw_only(),
        py::arg("values") = py::none(), py::arg("per_cell") = false,
        "Level surfaces of a point field at each level, facing where it grows, coloured by their level or by "
        "values (per point or per cell): as slice_mesh returns them.");
    m.def(
        "glyphs",
        [](Points points, const py::object& tets, Points vectors, bool perCell, std::size_t maxCount,
           std::optional<float> scale) {
            const MeshArrays mesh = checkedMesh(std::move(points), tets);
            // For a mesh of 10 points and 24 cells, this is 24 with per_cell and 10 without.
            const py::ssize_t wanted = perCell ? mesh.cells.shape(0) : mesh.points.shape(0);
            // ndim is tested first because shape(1) on a one-dimensional array would raise
            // pybind11's own index error instead of this message.
            if (vectors.ndim() != 2 || vectors.shape(1) != 3 || vectors.shape(0) != wanted) {
                throw py::value_error(std::string("vectors must have shape (") + std::to_string(wanted) +
                                      ", 3): one per " + (perCell ? "cell" : "point"));
            }
            // The negated comparison rejects NaN as well as negatives, and isfinite rejects
            // infinity; 0 passes. None leaves the optional empty and skips the test.
            if (scale && !(*scale >= 0.0f && std::isfinite(*scale))) {
                throw py::value_error("an arrow scale is a finite number >= 0");
            }
            // Views each row as one Position, so the count is wanted and not 3 * wanted. That
            // relies on the shape check above and on vectors, held by value until the lambda
            // returns.
            const ArrayView<Position> field(reinterpret_cast<const Position*>(vectors.data()),
                                            static_cast<std::size_t>(wanted));
            TriangleSoup soup;
            {
                py::gil_scoped_release unlocked;
                soup = fieldArrows(mesh.positions(), mesh.cellView(), field, perCell, maxCount, scale);
            }
            return soupArrays(std::move(soup));
        },
        py::arg("points"), py::arg("tets"), py::arg("vectors"), py::kw_only(), py::arg("per_cell") = false,
        py::arg("max_count") = 2000, py::arg("scale") = py::none(),
        "Arrows for a vector per point (or per cell, at its centre): at most max_count, spread evenly, each "
        "scale * |v| long (without a scale the longest is the spacing between them), valued by |v|.");
}

}  // namespace korvel::bindings
