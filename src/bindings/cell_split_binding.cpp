// Cells other than tetrahedra: their split into tetrahedra (mesh/cell_split.h), written into
// arrays the caller made, and their own measures (mesh/cell_quality.h); this file only checks
// and converts arrays.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "bindings/input_arrays.h"
#include "mesh/cell_quality.h"
#include "mesh/cell_split.h"

namespace py = pybind11;

namespace korvel::bindings {

namespace {

// Matches the name exactly, with no case folding. An unknown name raises ValueError here, before
// any array is looked at, so the code after it deals with these three kinds only.
SplitKind splitKind(const std::string& name) {
    if (name == "hexahedron") return SplitKind::Hexahedron;
    if (name == "wedge") return SplitKind::Wedge;
    if (name == "pyramid") return SplitKind::Pyramid;
    throw py::value_error("cells of kind " + name + " are not split: use hexahedron, wedge or pyramid");
}

// Guards arrays that are filled through raw pointers. A read-only array must not be written, a
// strided one would send consecutive writes to the wrong elements, and a misaligned one cannot be
// read as whole numbers. Such an array is refused, not copied, because results written into a copy
// would never reach the caller.
void requireWritable(const py::array& array, const char* what) {
    if (!array.writeable() || !(array.flags() & py::array::c_style) ||
        !(array.flags() & py::detail::npy_api::NPY_ARRAY_ALIGNED_))
        throw py::value_error(std::string(what) + " must be a writeable, aligned, C-contiguous array");
}

}  // namespace

// Both functions follow one order: check shapes and types with the GIL held, take raw pointers,
// then release the GIL for the computation. The mesh functions receive bare pointers and counts,
// so the shape checks here are what keeps their reads and writes inside the arrays.
void defineCellSplit(py::module_& m) {
    m.def(
        "split_cells",
        [](const std::string& name, py::array points, py::ssize_t pointCount, py::array given,
           py::ssize_t firstApex, const std::optional<Input<std::int32_t>>& place,
           const std::optional<Input<std::int8_t>>& baseChoice, py::array_t<std::int32_t> tets,
           py::array_t<std::uint8_t> edgeMasks) {
            const SplitKind kind = splitKind(name);
            // Corner ids as the file gives them, 32 or 64 bits: a copy of a million hexahedra's
            // corners in the other width would cost more than the split.
            const bool narrow = py::isinstance<py::array_t<std::int32_t>>(given);
            const py::array corners = narrow ? py::array(Input<std::int32_t>::ensure(given))
                                             : py::array(Input<std::int64_t>::ensure(given));
            // ensure clears the Python error and gives back an empty handle when it cannot
            // convert, so the handle must be tested before ndim or shape is asked of it.
            if (!corners) throw py::type_error("corners must be integers");
            const auto cornerCount = static_cast<py::ssize_t>(splitCorners(kind));
            const auto pieces = static_cast<py::ssize_t>(splitPieces(kind));
            if (corners.ndim() != 2 || corners.shape(1) != cornerCount)
                throw py::type_error("corners of a " + name + " must be an array of shape (K, " +
                                     std::to_string(cornerCount) + ")");
            const py::ssize_t count = corners.shape(0);
            // points arrives as a plain py::array, so its number type is found at run time. It is
            // written to as well as read, hence other types are refused; converting them would put
            // the apexes into a temporary.
            const bool wide = py::isinstance<py::array_t<double>>(points);
            if (!wide && !py::isinstance<py::array_t<float>>(points))
                throw py::type_error("points must be float32 or float64");
            requireWritable(points, "points");
            requireWritable(tets, "tets");
            requireWritable(edgeMasks, "edge_masks");
            if (points.ndim() != 2 || points.shape(1) != 3)
                throw py::type_error("points must have shape (N, 3)");
            // Hexahedra and wedges get one extra point per cell, pyramids none. With 1200 rows,
            // 200 cells and 1000 points, first_apex can only be 1000: a lower value would
            // overwrite given points, and a higher one would pass 1200 - 200. More cells than rows
            // makes that difference negative, so every first_apex is refused.
            const bool apexes = kind != SplitKind::Pyramid;
            // Compared without a sum, which a first_apex near the largest number would overflow.
            if (pointCount < 0 || pointCount > points.shape(0) ||
                (apexes && (firstApex < pointCount || firstApex > points.shape(0) - count)))
                throw py::value_error(
                    "the apexes must lie in the rows of points after the first point_count");
            // The pieces store corners and apexes as int32, and the apex ids run up to firstApex +
            // count - 1. Subtracting count from the limit avoids overflow in the sum, and the
            // check makes the later cast of firstApex lossless.
            if (pointCount > INT32_MAX || (apexes && firstApex > INT32_MAX - count))
                throw py::value_error("too many points for 32-bit corner ids");
            if (!apexes) firstApex = 0;  // a pyramid has no apex row: what was given is not used
            // The number of rows must match exactly: piece k of cell i goes to row k * K + i, so
            // the whole table is determined by the kind and the number of cells. No cells means an
            // empty table of shape (0, 4).
            if (tets.ndim() != 2 || tets.shape(0) != pieces * count || tets.shape(1) != 4)
                throw py::value_error("tets must have shape (" + std::to_string(pieces * count) + ", 4)");
            if (edgeMasks.ndim() != 1 || edgeMasks.shape(0) != pieces * count)
                throw py::value_error("edge_masks must have " + std::to_string(pieces * count) + " entries");
            // place may be longer than pointCount, since it is indexed by point and the rows after
            // the given points may have entries too. base_choice is indexed by cell and has to
            // match the count exactly.
            if (place && (place->ndim() != 1 || place->shape(0) < pointCount))
                throw py::value_error("place must have an entry for every point");
            if (baseChoice && (baseChoice->ndim() != 1 || baseChoice->shape(0) != count))
                throw py::value_error("base_choice must have one entry per cell");
            // An argument left out travels on as a null pointer. The optionals own the arrays and
            // live until the call returns, so the pointers stay valid while the GIL is released.
            const std::int32_t* placed = place ? place->data() : nullptr;
            const std::int8_t* chosen = baseChoice ? baseChoice->data() : nullptr;
            // Each row of four int32 is viewed as one Cell. This needs the contiguity and
            // alignment checked by requireWritable and the four columns checked above.
            auto* cells = reinterpret_cast<Cell*>(tets.mutable_data());
            std::uint8_t* masks = edgeMasks.mutable_data();
            void* coordinates = points.mutable_data();
            try {
                // The guard lives inside the try block, so unwinding destroys it and takes the GIL
                // back before the handler below runs.
                py::gil_scoped_release unlocked;
                // A generic lambda, compiled once for each pairing of coordinate type and id type.
                // The four conditions below exclude one another and cover every case, so exactly
                // one call is made.
                const auto split = [&](auto* p, const auto* ids) {
                    // Input and output share the points array: the first pointCount rows are read,
                    // and apexes start 3 * firstApex numbers in, for example at number 3000 for
                    // first_apex 1000. The earlier range check keeps the two parts from
                    // overlapping.
                    splitCells(kind, p, static_cast<std::size_t>(pointCount), ids,
                               static_cast<std::size_t>(count), static_cast<std::int32_t>(firstApex), placed,
                               chosen, p + 3 * firstApex, cells, masks);
                };
                const void* ids = corners.data();
                if (wide && narrow)
                    split(static_cast<double*>(coordinates), static_cast<const std::int32_t*>(ids));
                if (wide && !narrow)
                    split(static_cast<double*>(coordinates), static_cast<const std::int64_t*>(ids));
                if (!wide && narrow)
                    split(static_cast<float*>(coordinates), static_cast<const std::int32_t*>(ids));
                if (!wide && !narrow)
                    split(static_cast<float*>(coordinates), static_cast<const std::int64_t*>(ids));
            } catch (const std::invalid_argument& error) {
                throw py::value_error(error.what());
            }
        },
        py::arg("kind"), py::arg("points").noconvert(), py::arg("point_count"), py::arg("corners"),
        py::arg("first_apex"), py::arg("place") = py::none(), py::arg("base_choice") = py::none(),
        py::arg("tets").noconvert(), py::arg("edge_masks").noconvert(),
        "Splits cells of one kind (hexahedron, wedge, pyramid; corner ids (K, corners)) into tetrahedra, "
        "piece k of cell i at row k * K + i of tets (int32, (pieces * K, 4)) with its edge mask; the apex of "
        "cell i (hexahedra and wedges) is point first_apex + i, whose place is written into points. place: "
        "the first point at each point's place; base_choice: a pyramid's diagonal (1 a-c, 0 b-d, -1 "
        "smallest place). ValueError, nothing written, for a corner outside the first point_count points.");
    m.def(
        "hexahedron_quality",
        [](py::array points, const Input<std::int64_t>& hexahedra) {
            const bool wide = py::isinstance<py::array_t<double>>(points);
            if (points.ndim() != 2 || points.shape(1) != 3)
                throw py::type_error("points must have shape (N, 3)");
            if (hexahedra.ndim() != 2 || hexahedra.shape(1) != 8)
                throw py::type_error("hexahedra must be an array of shape (K, 8)");
            const py::array held =
                wide ? py::array(Input<double>::ensure(points)) : py::array(Input<float>::ensure(points));
            if (!held) throw py::type_error("points must be numbers");
            const auto count = static_cast<std::size_t>(hexahedra.shape(0));
            const std::int64_t* ids = hexahedra.data();
            const auto pointCount = static_cast<std::int64_t>(points.shape(0));
            // hexahedronQuality is given no point count, so a corner out of range has to be caught
            // here, before any coordinate is read. The ids are walked as one flat run, and k / 8
            // recovers the cell: k = 19 is a corner of hexahedron 2.
            for (std::size_t k = 0; k < 8 * count; ++k) {
                if (ids[k] < 0 || ids[k] >= pointCount)
                    throw py::value_error("hexahedron " + std::to_string(k / 8) + " has corner " +
                                          std::to_string(ids[k]) + ", outside [0, " +
                                          std::to_string(pointCount) + ")");
            }
            const auto rows = static_cast<py::ssize_t>(count);
            py::array_t<double> scaled({rows}, {static_cast<py::ssize_t>(sizeof(double))});
            py::array_t<bool> inverted({rows}, {static_cast<py::ssize_t>(sizeof(bool))});
            double* into = scaled.mutable_data();
            // The flags are written as bytes straight into the bool array's storage, which relies
            // on a bool taking one byte.
            auto* flags = reinterpret_cast<std::uint8_t*>(inverted.mutable_data());
            const void* coordinates = held.data();
            {
                py::gil_scoped_release unlocked;
                if (wide) {
                    hexahedronQuality(static_cast<const double*>(coordinates), ids, count, into, flags);
                } else {
                    hexahedronQuality(static_cast<const float*>(coordinates), ids, count, into, flags);
                }
            }
            return py::make_tuple(scaled, inverted);
        },
        py::arg("points"), py::arg("hexahedra"),
        "Verdict's hexahedron scaled Jacobian of each cell (float64) and whether a corner's Jacobian is "
        "negative (bool), for points float32 or float64 (others as float64) and corner ids (K, 8). "
        "ValueError for a corner that is not a point.");
}

}  // namespace korvel::bindings
