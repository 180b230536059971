// Geometry of meshes held in NumPy arrays: the sources that turn a mesh into triangles for the
// scene to draw (shrunk cells, cuts), which points the cells use and their renumbering, and the
// quality measures of tetrahedra. The geometry itself is C++ in the mesh layer; this file only
// converts arrays.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/look.h"
#include "bindings/input_arrays.h"
#include "bindings/mesh_arguments.h"
#include "bindings/owned_arrays.h"
#include "mesh/curved_faces.h"
#include "mesh/edge_flags.h"
#include "mesh/point_use.h"
#include "mesh/quality.h"
#include "mesh/shrink.h"
#include "mesh/surface.h"
#include "mesh/triangulation.h"

namespace py = pybind11;

namespace korvel::bindings {

namespace {

using Mask = Input<std::uint8_t>;

// A C-contiguous (rows, columns) array's rows, refused with TypeError otherwise; a misaligned
// one comes back as an aligned copy.
py::array checkedTable(const py::array& array, py::ssize_t columns, const char* what) {
    // A table in another memory order is refused instead of being quietly copied, so the caller
    // learns of it. Only the column count is fixed: a table with no rows passes.
    if (array.ndim() != 2 || array.shape(1) != columns || !(array.flags() & py::array::c_style)) {
        throw py::type_error(std::string(what) + " must be a C-contiguous array of shape (N, " +
                             std::to_string(columns) + ")");
    }
    return py::array::ensure(array, kReadableFlags);
}

// The arguments of a quality call checked and converted: `call(points, tets, measure, index)`
// with `index` a value of the tets' index type.
template <typename Call>
auto withQualityArguments(const py::array& pointsIn, const py::array& tetsIn, const std::string& name,
                          Call&& call) {
    // The name is resolved first, so a misspelt measure gives ValueError whatever the arrays look
    // like. Wrong shapes and number types give TypeError.
    const auto measure = qualityMeasureNamed(name);
    if (!measure) throw py::value_error("no quality measure " + name);
    const py::array points = checkedTable(pointsIn, 3, "points");
    const py::array tets = checkedTable(tetsIn, 4, "tets");
    // dtype().is compares for identity, so other number types, float16 or int32 for instance, are
    // refused and never converted.
    if (!points.dtype().is(py::dtype::of<double>()) && !points.dtype().is(py::dtype::of<float>()))
        throw py::type_error("points must be float32 or float64");
    // The zero passed last has no meaning as a value: its type tells the generic lambda which
    // template to instantiate. All the branches must return the same type, because the return type
    // of this function is deduced from them.
    if (tets.dtype().is(py::dtype::of<std::int32_t>())) return call(points, tets, *measure, std::int32_t{});
    if (tets.dtype().is(py::dtype::of<std::int64_t>())) return call(points, tets, *measure, std::int64_t{});
    throw py::type_error("tets must be int32 or int64");
}

// Index is the type the ids really have, established by withQualityArguments; the cast from the
// untyped data pointer depends on it. The coordinate type is still open and is chosen by wide.
// Results go straight into the new array, one double per tetrahedron.
template <typename Index>
py::array_t<double> measureWith(const py::array& points, const py::array& tets, QualityMeasure measure) {
    py::array_t<double> out({tets.shape(0)}, {static_cast<py::ssize_t>(sizeof(double))});
    const auto* ids = static_cast<const Index*>(tets.data());
    const auto pointCount = static_cast<std::size_t>(points.shape(0));
    const auto count = static_cast<std::size_t>(tets.shape(0));
    double* into = out.mutable_data();
    const bool wide = points.dtype().is(py::dtype::of<double>());
    const void* coordinates = points.data();
    {
        // The pointers and counts were taken beforehand, so this block works on plain memory. The
        // guard's destructor takes the GIL back on an exception too, before pybind11 translates
        // it.
        py::gil_scoped_release unlocked;
        if (wide) {
            measureTetrahedra(static_cast<const double*>(coordinates), pointCount, ids, count, measure, into);
        } else {
            measureTetrahedra(static_cast<const float*>(coordinates), pointCount, ids, count, measure, into);
        }
    }
    return out;
}

// The counterpart of measureWith for drawing: it stores floats, and the call also returns the ends
// of the range and the count of values beyond a float. These are found along with the values, so
// the caller needs no second pass.
template <typename Index>
py::tuple measureShownWith(const py::array& points, const py::array& tets, QualityMeasure measure) {
    py::array_t<float> out({tets.shape(0)}, {static_cast<py::ssize_t>(sizeof(float))});
    const auto* ids = static_cast<const Index*>(tets.data());
    const auto pointCount = static_cast<std::size_t>(points.shape(0));
    const auto count = static_cast<std::size_t>(tets.shape(0));
    float* into = out.mutable_data();
    const bool wide = points.dtype().is(py::dtype::of<double>());
    const void* coordinates = points.data();
    // Declared outside the unlocked block because the tuple that carries its members is a Python
    // object and can be built only once the GIL is held again.
    ShownValues ends;
    {
        py::gil_scoped_release unlocked;
        ends = wide ? measureTetrahedraShown(static_cast<const double*>(coordinates), pointCount, ids, count,
                                             measure, into)
                    : measureTetrahedraShown(static_cast<const float*>(coordinates), pointCount, ids, count,
                                             measure, into);
    }
    return py::make_tuple(out, ends.low, ends.high, ends.outside);
}

}  // namespace

void defineGeometry(py::module_& m) {
    // These settings are published as module attributes so that Python code and C++ read the same
    // numbers from base/look.h.
    m.attr("HIGHLIGHT_COLOR") = look::kHighlightColor;
    m.attr("CONTEXT_OPACITY") = look::kContextOpacity;
    m.attr("FOCUS_SHRINK") = look::kFocusShrink;
    m.attr("FOCUS_OPACITY") = look::kFocusOpacity;
    // The corner pairs of a tetrahedron's six edges, in the order of an edge mask's bits.
    py::tuple pairs(kTetEdges.size());
    for (std::size_t e = 0; e < kTetEdges.size(); ++e)
        pairs[e] = py::make_tuple(kTetEdges[e][0], kTetEdges[e][1]);
    m.attr("EDGE_PAIRS") = pairs;
    m.def(
        "curved_boundary",
        [](Points points, const std::vector<std::pair<std::string, Input<std::int32_t>>>& blocks, int level,
           std::optional<Values> values) {
            if (points.ndim() != 2 || points.shape(1) != 3)
                throw py::value_error("points must have shape (N, 3)");
            // The Python names on the left are the ones blocks may use; a new quadratic kind needs
            // an entry here and its name in the error message below.
            static const std::pair<const char*, QuadraticKind> kKinds[] = {
                {"tetra10", QuadraticKind::Tetra10},
                {"hexahedron20", QuadraticKind::Hexa20},
                {"hexahedron27", QuadraticKind::Hexa27},
                {"wedge15", QuadraticKind::Wedge15},
                {"wedge18", QuadraticKind::Wedge18}};
            std::vector<QuadraticBlock> given;
            // Bound by reference on purpose: the views gathered in given point into the arrays
            // held by blocks, which live until the call returns. A copy of the ids taken inside
            // the loop could leave them dangling.
            for (const auto& [name, ids] : blocks) {
                const auto* kind = std::find_if(std::begin(kKinds), std::end(kKinds),
                                                [&](const auto& known) { return name == known.first; });
                if (kind == std::end(kKinds))
                    throw py::value_error("no curved faces for cells of type " + name +
                                          ": tetra10, hexahedron20, hexahedron27, wedge15 or wedge18");
                // The width is checked per block because the ids are passed on as one flat run,
                // and a wrong width would shift every cell after the first.
                if (ids.ndim() != 2 || ids.shape(1) != quadraticNodeCount(kind->second))
                    throw py::value_error(name + " cells have " +
                                          std::to_string(quadraticNodeCount(kind->second)) + " nodes each");
                // size() counts all the ids, not the cells: 5 cells of 10 nodes give a view of 50
                // ids, from which the cells are told apart by the kind's node count.
                given.push_back({kind->second, {ids.data(), static_cast<std::size_t>(ids.size())}});
            }
            if (values && values->ndim() != 1) throw py::value_error("values must be one number per point");
            // The float rows are viewed as Position objects without a copy, which the check for
            // exactly 3 columns makes possible. The view's length counts points, not numbers.
            const ArrayView<Position> positions(reinterpret_cast<const Position*>(points.data()),
                                                static_cast<std::size_t>(points.shape(0)));
            // An empty view stands for no values, so the mesh function needs no separate flag for
            // them.
            const ArrayView<float> shown =
                values ? ArrayView<float>(values->data(), static_cast<std::size_t>(values->size()))
                       : ArrayView<float>();
            TriangleSoup soup;
            try {
                py::gil_scoped_release unlocked;
                soup = curvedBoundary(positions, given, level, shown);
            } catch (const std::invalid_argument& error) {
                throw py::value_error(error.what());
            }
            // The order matters here. The count is read while edgeFlags still has its elements,
            // the flags are moved out next, and only then is the rest of the soup given away.
            // soupArrays supplies the first three arrays of the result and the flags are added as
            // the fourth.
            const auto triangles = static_cast<py::ssize_t>(soup.edgeFlags.size());
            py::array flags = ownedArray<std::uint8_t>(std::move(soup.edgeFlags), {triangles});
            py::tuple arrays = soupArrays(std::move(soup));
            return py::make_tuple(arrays[0], arrays[1], arrays[2], flags);
        },
        py::arg("points"), py::arg("blocks"), py::arg("level"), py::kw_only(), py::arg("values") = py::none(),
        "The boundary faces of quadratic cells, blocks [(meshio type, nodes (K, n))], placed by their\n"
        "shape functions on a grid of `level` pieces a side. Returns (positions (3T, 3) float32, values\n"
        "(3T,) float32 or None, cells (T,) uint32, edge flags (T,) uint8: bit k for the side opposite\n"
        "corner k, set where it is an edge of the cell's face).");
    m.def(
        "shrink_cells",
        [](Points points, const py::object& cellArgument, std::optional<Mask> keep, float factor,
           std::optional<Values> values, bool perCell) {
            if (points.ndim() != 2 || points.shape(1) != 3)
                throw py::value_error("points must have shape (N, 3)");
            // checkedCells is told how many points there are, and its result is kept in tets
            // because the view of cells below points into it.
            const Cells tets = checkedCells(cellArgument, static_cast<std::size_t>(points.shape(0)));
            if (keep && keep->ndim() != 1) throw py::value_error("keep must be one byte per cell");
            if (values && values->ndim() != 1)
                throw py::value_error("values must be one number per point or cell");
            const ArrayView<Position> positions(reinterpret_cast<const Position*>(points.data()),
                                                static_cast<std::size_t>(points.shape(0)));
            const ArrayView<Cell> cells(reinterpret_cast<const Cell*>(tets.data()),
                                        static_cast<std::size_t>(tets.shape(0)));
            // A missing keep becomes an empty view, which the doc string's None for all cells
            // relies on. The view carries its own length, so shrinkCells can compare it with the
            // number of cells.
            const ArrayView<std::uint8_t> chosen =
                keep ? ArrayView<std::uint8_t>(keep->data(), static_cast<std::size_t>(keep->size()))
                     : ArrayView<std::uint8_t>();
            std::optional<CellValues> given;
            // The values travel with perCell, which says whether they are indexed by point or by
            // cell. Their number is not enough to tell, as a mesh may have as many points as
            // cells.
            if (values)
                given = CellValues{{values->data(), static_cast<std::size_t>(values->size())}, perCell};
            TriangleSoup soup;
            {
                py::gil_scoped_release unlocked;
                // This call does the geometry for every chosen cell without the GIL; the arrays it
                // reads are held by the function's arguments and by tets throughout.
                soup = shrinkCells(positions, cells, chosen, factor, given);
            }
            return soupArrays(std::move(soup));
        },
        py::arg("points"), py::arg("tets"), py::arg("keep").none(true), py::arg("factor"), py::kw_only(),
        py::arg("values") = py::none(), py::arg("per_cell") = false,
        "Each chosen cell's four faces moved towards the cell's centre by `factor` (0 < factor <= 1).\n"
        "keep: one byte per cell (non-zero: drawn), or None for all. values: one per point (each\n"
        "corner keeps its point's value) or, with per_cell, one per cell. Returns (positions (3T, 3)\n"
        "float32, values (3T,) float32 or None, cells (T,) uint32): three corners a triangle, wound\n"
        "counter-clockwise from outside the cell, four triangles a cell.");
    // Bound directly, as it takes the factor alone: a caller can have a factor checked without a
    // mesh at hand.
    m.def("check_shrink_factor", &checkShrinkFactor, py::arg("factor"),
          "Raise ValueError unless 0 < factor <= 1.");
    // origin and normal arrive as std::array, so pybind11 accepts only sequences of exactly three
    // numbers, and no length check is needed in the body.
    m.def(
        "cells_below_plane",
        [](Points points, const py::object& cellArgument, std::array<float, 3> origin,
           std::array<float, 3> normal) {
            if (points.ndim() != 2 || points.shape(1) != 3)
                throw py::value_error("points must have shape (N, 3)");
            const Cells tets = checkedCells(cellArgument, static_cast<std::size_t>(points.shape(0)));
            const ArrayView<Position> positions(reinterpret_cast<const Position*>(points.data()),
                                                static_cast<std::size_t>(points.shape(0)));
            const ArrayView<Cell> cells(reinterpret_cast<const Cell*>(tets.data()),
                                        static_cast<std::size_t>(tets.shape(0)));
            std::vector<std::uint8_t> keep;
            {
                py::gil_scoped_release unlocked;
                // The test is per corner and strict. With origin (0, 0, 0) and normal (0, 0, 1), a
                // cell with corner heights 0, 0, 0, 1 is dropped, while one with heights -0.1, 1,
                // 1, 1 is kept whole.
                keep = cellsBelowPlane(positions, cells, toVec3(origin), toVec3(normal));
            }
            // Read before the vector is moved into the array; afterwards its size could no longer
            // be relied on.
            const auto count = static_cast<py::ssize_t>(keep.size());
            return ownedArray<std::uint8_t>(std::move(keep), {count});
        },
        py::arg("points"), py::arg("tets"), py::arg("origin"), py::arg("normal"),
        "The cells a cut keeps, one uint8 per cell (1 kept): those with a corner strictly on the side\n"
        "the normal points away from.");
    m.def(
        "surface_faces",
        [](Points points, const py::object& cellArgument, std::optional<Mask> keep) {
            if (points.ndim() != 2 || points.shape(1) != 3)
                throw py::value_error("points must have shape (N, 3)");
            const Cells tets = checkedCells(cellArgument, static_cast<std::size_t>(points.shape(0)));
            // The length must match exactly, because keep goes on as a bare pointer without a
            // length; a shorter mask would be read past its end.
            if (keep && (keep->ndim() != 1 || keep->shape(0) != tets.shape(0)))
                throw py::value_error("keep must be one byte per cell");
            const ArrayView<Position> positions(reinterpret_cast<const Position*>(points.data()),
                                                static_cast<std::size_t>(points.shape(0)));
            const ArrayView<Cell> cells(reinterpret_cast<const Cell*>(tets.data()),
                                        static_cast<std::size_t>(tets.shape(0)));
            Surface surface;
            {
                py::gil_scoped_release unlocked;
                // A null pointer stands for no mask, and all the cells then take part.
                surface = extractSurface(positions, cells, keep ? keep->data() : nullptr);
            }
            // Taken from faces and used for both arrays, so cellOfFace must have one entry per
            // face.
            const auto count = static_cast<py::ssize_t>(surface.faces.size());
            py::array_t<std::int32_t> faces({count, py::ssize_t{3}});
            // front() on an empty vector is undefined, and a keep of all zeros can leave no faces,
            // hence the guard. Otherwise the triples are copied as one run: 10 faces are 30
            // integers.
            if (count > 0)
                std::copy_n(surface.faces.front().data(), surface.faces.size() * 3, faces.mutable_data());
            // The owners are handed over without a copy, while the faces above are copied into an
            // array that NumPy allocated itself.
            auto owners = ownedArray<std::uint32_t>(std::move(surface.cellOfFace), {count});
            return py::make_tuple(std::move(faces), std::move(owners), surface.backFacesHidden);
        },
        py::arg("points"), py::arg("tets"), py::arg("keep") = py::none(),
        "The surface of these cells (or of those with a non-zero entry in keep, uint8 per cell) as the\n"
        "renderer finds it: (faces (F, 3) int32 point indices wound to face out, the cell of each face\n"
        "(F,) uint32, whether its back faces may be culled).");
    m.def(
        "split_surface_faces",
        [](Points points, const py::object& cellArgument, const SplitBlocksArgument& blocks,
           std::optional<Mask> keep) -> py::object {
            if (points.ndim() != 2 || points.shape(1) != 3)
                throw py::value_error("points must have shape (N, 3)");
            const Cells tets = checkedCells(cellArgument, static_cast<std::size_t>(points.shape(0)));
            if (keep && (keep->ndim() != 1 || keep->shape(0) != tets.shape(0)))
                throw py::value_error("keep must be one byte per cell");
            // The layout is worked out before the GIL is released, and laidOut stays alive for the
            // whole call below.
            const std::vector<SplitBlock> laidOut = splitBlocks(blocks);
            const ArrayView<Position> positions(reinterpret_cast<const Position*>(points.data()),
                                                static_cast<std::size_t>(points.shape(0)));
            const ArrayView<Cell> cells(reinterpret_cast<const Cell*>(tets.data()),
                                        static_cast<std::size_t>(tets.shape(0)));
            // The optional distinguishes two outcomes: a surface with no faces is a result, while
            // an empty optional means that this method does not apply.
            std::optional<Surface> surface;
            {
                py::gil_scoped_release unlocked;
                // coincidentPoints runs inside the same unlocked block, and its temporary vector
                // lives until the call is finished. Faces can thus be matched by place, even where
                // the mesh repeats a point under several ids.
                surface = splitCellSurface(positions, cells, laidOut, keep ? keep->data() : nullptr,
                                           coincidentPoints(positions));
            }
            // None is an answer and not an error: the caller is expected to turn to surface_faces
            // with the same cells and keep.
            if (!surface) return py::none();
            const auto count = static_cast<py::ssize_t>(surface->faces.size());
            py::array_t<std::int32_t> faces({count, py::ssize_t{3}});
            if (count > 0)
                std::copy_n(surface->faces.front().data(), surface->faces.size() * 3, faces.mutable_data());
            auto owners = ownedArray<std::uint32_t>(std::move(surface->cellOfFace), {count});
            return py::make_tuple(std::move(faces), std::move(owners), surface->backFacesHidden);
        },
        py::arg("points"), py::arg("tets"), py::arg("split_blocks"), py::arg("keep") = py::none(),
        "surface_faces found from the faces of the split cells that split_blocks [(kind, first row,\n"
        "count)] lays out (as split_cells does), or None where it is left to surface_faces.");
    // Position k in the tuple is the enum value k, so the enum must run from 0 to
    // kQualityMeasureCount - 1 without gaps. These names are the ones the quality functions
    // accept.
    py::tuple names(kQualityMeasureCount);
    for (int k = 0; k < kQualityMeasureCount; ++k)
        names[k] = qualityMeasureName(static_cast<QualityMeasure>(k));
    m.attr("QUALITY_MEASURES") = names;
    m.def(
        "quality",
        [](const py::array& pointsIn, const py::array& tetsIn, const std::string& name) {
            return withQualityArguments(
                pointsIn, tetsIn, name,
                [](const auto& points, const auto& tets, QualityMeasure measure, auto index) {
                    // decltype(index) recovers the id type from the otherwise unused argument, so
                    // one lambda serves int32 and int64.
                    return measureWith<decltype(index)>(points, tets, measure);
                });
        },
        py::arg("points"), py::arg("tets"), py::arg("measure"),
        "One quality measure (a name of QUALITY_MEASURES) of each tetrahedron, float64, computed in double "
        "precision from float32 or float64 points on both cores; ValueError for a corner index outside the "
        "points.");
    m.def(
        "quality_shown",
        [](const py::array& pointsIn, const py::array& tetsIn, const std::string& name) {
            return withQualityArguments(
                pointsIn, tetsIn, name,
                [](const auto& points, const auto& tets, QualityMeasure measure, auto index) {
                    return measureShownWith<decltype(index)>(points, tets, measure);
                });
        },
        py::arg("points"), py::arg("tets"), py::arg("measure"),
        "The quality measure as a colour takes it: (values as float32, the smallest and largest value a "
        "float32 holds, how many lie beyond that: infinities of their sign in the values); NaN stays NaN.");
    m.def(
        "coincident_points",
        [](const Input<float>& points) -> py::object {
            // Called for its checks alone; its return value is dropped and points itself is read
            // below.
            checkedTable(points, 3, "points");
            const auto* positions = reinterpret_cast<const Position*>(points.data());
            const auto count = static_cast<std::size_t>(points.shape(0));
            std::vector<std::int32_t> welded;
            {
                py::gil_scoped_release unlocked;
                welded = coincidentPoints(ArrayView<Position>(positions, count));
            }
            // An empty vector is the sign that no two points share a place, and it is passed on as
            // None. No points at all give None too, as there is nothing to list.
            if (welded.empty()) return py::none();
            // Otherwise there is one entry per point, and a point that is the first at its place
            // has its own index. Points at places A, B, A give 0, 1, 0.
            py::array_t<std::int32_t> out({static_cast<py::ssize_t>(count)},
                                          {static_cast<py::ssize_t>(sizeof(std::int32_t))});
            std::copy(welded.begin(), welded.end(), out.mutable_data());
            return std::move(out);
        },
        py::arg("points").noconvert(),
        "For each point (float32, (N, 3)), the first point at exactly the same place, as the surfaces see "
        "them; None when every point has a place of its own.");
    m.def(
        "used_points",
        [](const Input<std::int32_t>& tets, py::ssize_t pointCount) {
            checkedTable(tets, 4, "tets");
            // Must come before the cast to an unsigned size, which would turn a negative count
            // into a huge one.
            if (pointCount < 0) throw py::value_error("a count of points is not negative");
            const auto* cells = reinterpret_cast<const Cell*>(tets.data());
            const auto count = static_cast<std::size_t>(tets.shape(0));
            std::vector<std::uint8_t> used;
            {
                py::gil_scoped_release unlocked;
                // The result is indexed by point, so its length is pointCount and not the number
                // of cells. Points that no tetrahedron names keep their entry, which is how a
                // caller finds the ones to drop.
                used = usedPoints(ArrayView<Cell>(cells, count), static_cast<std::size_t>(pointCount));
            }
            py::array_t<bool> out({pointCount}, {static_cast<py::ssize_t>(sizeof(bool))});
            // The bytes are copied unchanged into the bool array's storage, so usedPoints has to
            // deliver 0 or 1, the two values a NumPy bool may hold.
            std::copy(used.begin(), used.end(), reinterpret_cast<std::uint8_t*>(out.mutable_data()));
            return out;
        },
        py::arg("tets").noconvert(), py::arg("point_count"),
        "Which of point_count points the tetrahedra (int32) use, as a bool array; ValueError for an index "
        "outside them.");
    m.def(
        "renumber_points",
        [](py::array_t<std::int32_t>& tets, const Input<std::int32_t>& newIndex) {
            // Again only the checks are wanted. The returned table may be an aligned copy, and
            // renumbering a copy would leave the caller's array as it was.
            checkedTable(tets, 4, "tets");
            if (!tets.writeable()) throw py::value_error("tets must be writeable");
            // Since writing has to happen in the caller's own memory, a misaligned array cannot be
            // mended by copying and is refused.
            if (!(tets.flags() & py::detail::npy_api::NPY_ARRAY_ALIGNED_))
                throw py::value_error("tets must be aligned to its integers");
            auto* cells = reinterpret_cast<Cell*>(tets.mutable_data());
            const auto count = static_cast<std::size_t>(tets.shape(0));
            // Nothing has been written up to this point, so a refusal here leaves tets unchanged.
            if (newIndex.ndim() != 1) throw py::type_error("new_index must be one-dimensional");
            const std::int32_t* index = newIndex.data();
            const auto indexCount = static_cast<std::size_t>(newIndex.shape(0));
            // Holds until the end of the function, which returns nothing and so creates no Python
            // object. On an exception the guard takes the GIL back while unwinding.
            py::gil_scoped_release unlocked;
            // With new_index 0, -1, 1, 2, -1, 3 the cell (0, 2, 3, 5) becomes (0, 1, 2, 3). The
            // entries for points 1 and 4 are never looked up by that cell. Running the call twice
            // would renumber twice, as the old ids are overwritten.
            renumberPoints(cells, count, index, indexCount);
        },
        py::arg("tets").noconvert(), py::arg("new_index").noconvert(),
        "Replaces every corner id i of the tetrahedra (int32, in place) by new_index[i]; ValueError, nothing "
        "changed, for an id outside new_index.");
}

}  // namespace korvel::bindings
