// Values at points: the native point locator, bound for korvel.analysis. Translation only: the
// search is in mesh/point_locator, done without the interpreter's lock.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bindings/input_arrays.h"
#include "bindings/mesh_arguments.h"
#include "bindings/owned_arrays.h"
#include "mesh/cell_integrals.h"
#include "mesh/point_locator.h"
#include "mesh/streamlines.h"

namespace py = pybind11;

namespace korvel::bindings {

namespace {

// Checks the shape and then looks at the NumPy memory in place, three consecutive doubles per
// point. The view owns nothing, so the array passed in has to outlive it. An array of shape (0, 3)
// passes and gives an empty view.
ArrayView<Point3d> pointView(const Input<double>& points, const char* what) {
    // The number of dimensions is tested first because shape(1) on a one-dimensional array raises
    // pybind11's own index error, which would hide the message below.
    if (points.ndim() != 2 || points.shape(1) != 3)
        throw py::value_error(std::string(what) + " must have shape (N, 3)");
    return {reinterpret_cast<const Point3d*>(points.data()), static_cast<std::size_t>(points.shape(0))};
}

// The factory behind PointLocator's constructor in Python. The shapes and indices are checked
// while the interpreter's lock is held, and the grid is then built without it. Both views borrow
// from arrays that are held only until this call returns.
std::unique_ptr<PointLocator> makeLocator(const Input<double>& points, const py::object& tets) {
    const ArrayView<Point3d> positions = pointView(points, "points");
    // The checked cells may be a new array and not the caller's, so they are kept in a named
    // local: cellView below points into them. The number of points goes along as the bound for the
    // indices.
    const Input<std::int32_t> cells = checkedCells(tets, positions.size);
    const ArrayView<Cell> cellView(reinterpret_cast<const Cell*>(cells.data()),
                                   static_cast<std::size_t>(cells.shape(0)));
    // Declared last so that it is destroyed first. The lock is back before the handle of cells is
    // released, also when the constructor throws, since releasing a NumPy array needs the lock.
    py::gil_scoped_release unlocked;
    return std::make_unique<PointLocator>(positions, cellView);
}

py::tuple locate(const PointLocator& locator, const Input<double>& points, double tolerance) {
    // Written as a negated range so that NaN is refused too: each comparison with NaN is false, so
    // the negation is true. Both ends are allowed, so 0 and 1e-6 pass while 2e-6 does not.
    if (!(tolerance >= 0.0 && tolerance <= 1e-6))
        throw py::value_error("a point location's tolerance lies in [0, 1e-6]");
    const ArrayView<Point3d> queries = pointView(points, "the points to locate");
    // Both results are sized before the search because locateAll gets bare pointers without a
    // length and fills one entry per query.
    std::vector<std::int64_t> cells(queries.size);
    std::vector<std::array<double, 4>> weights(queries.size);
    {
        // The braces end the unlocked stretch before the results are made into arrays, since
        // creating Python objects needs the lock.
        py::gil_scoped_release unlocked;
        locator.locateAll(queries, cells.data(), weights.data(), tolerance);
    }
    // Taken from the queries and not from the result vectors, which are moved away in the next
    // statement. Five queries give cells of shape (5,) and weights of shape (5, 4).
    const auto count = static_cast<py::ssize_t>(queries.size);
    return py::make_tuple(ownedArray<std::int64_t>(std::move(cells), {count}),
                          ownedArray<double>(std::move(weights), {count, py::ssize_t{4}}));
}

// Runs the search without the lock, then splits the list of crossings into one array per field,
// which is the form NumPy can take without copying again. Entry i of the five arrays describes the
// same crossing, in the order the locator gave.
py::tuple crossings(const PointLocator& locator, const std::array<double, 3>& a,
                    const std::array<double, 3>& b) {
    std::vector<SegmentCrossing> found;
    {
        py::gil_scoped_release unlocked;
        found = locator.crossings(a, b);
    }
    // A segment that runs through three tetrahedra gives three arrays of shape (3,) and two of
    // shape (3, 4). When it meets none, the same arrays come back with length 0, so callers need
    // no special case.
    const auto count = static_cast<py::ssize_t>(found.size());
    std::vector<std::int64_t> cells(found.size());
    std::vector<double> enter(found.size()), leave(found.size());
    std::vector<std::array<double, 4>> enterWeights(found.size()), leaveWeights(found.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
        cells[i] = found[i].cell;
        enter[i] = found[i].enter;
        leave[i] = found[i].leave;
        enterWeights[i] = found[i].enterWeights;
        leaveWeights[i] = found[i].leaveWeights;
    }
    return py::make_tuple(ownedArray<std::int64_t>(std::move(cells), {count}),
                          ownedArray<double>(std::move(enter), {count}),
                          ownedArray<double>(std::move(leave), {count}),
                          ownedArray<double>(std::move(enterWeights), {count, py::ssize_t{4}}),
                          ownedArray<double>(std::move(leaveWeights), {count, py::ssize_t{4}}));
}

// Gives the same pair of arrays as locate, for a mesh that has no locator yet. The mesh is checked
// on each call as makeLocator does it, so a caller with many batches of queries repeats that work
// every time.
py::tuple locateFewPoints(const Input<double>& points, const py::object& tets, const Input<double>& queries,
                          double tolerance) {
    if (!(tolerance >= 0.0 && tolerance <= 1e-6))
        throw py::value_error("a point location's tolerance lies in [0, 1e-6]");
    const ArrayView<Point3d> positions = pointView(points, "points");
    const Input<std::int32_t> cells = checkedCells(tets, positions.size);
    const ArrayView<Cell> cellView(reinterpret_cast<const Cell*>(cells.data()),
                                   static_cast<std::size_t>(cells.shape(0)));
    // The queries are checked after the mesh, so when both are wrong the error names the mesh. The
    // different wording passed to pointView tells the two arrays apart in the message.
    const ArrayView<Point3d> wanted = pointView(queries, "the points to locate");
    std::vector<std::int64_t> found(wanted.size);
    std::vector<std::array<double, 4>> weights(wanted.size);
    {
        py::gil_scoped_release unlocked;
        locateFew(positions, cellView, wanted, found.data(), weights.data(), tolerance);
    }
    const auto count = static_cast<py::ssize_t>(wanted.size);
    return py::make_tuple(ownedArray<std::int64_t>(std::move(found), {count}),
                          ownedArray<double>(std::move(weights), {count, py::ssize_t{4}}));
}

// Checks that values match the points and groups match the cells, sums without the lock, then
// copies the totals of each group into one row of the result arrays.
py::tuple integrate(const Input<double>& points, const py::object& tets, const Input<double>& values,
                    const std::optional<Input<std::int32_t>>& group, std::size_t groupCount) {
    const ArrayView<Point3d> positions = pointView(points, "points");
    const Input<std::int32_t> cells = checkedCells(tets, positions.size);
    const ArrayView<Cell> cellView(reinterpret_cast<const Cell*>(cells.data()),
                                   static_cast<std::size_t>(cells.shape(0)));
    // The totals are computed from a bare pointer to the values, so the number of rows must equal
    // the number of points here. Values with one number per point still need two dimensions, as
    // (N, 1).
    if (values.ndim() != 2 || static_cast<std::size_t>(values.shape(0)) != positions.size)
        throw py::value_error("values must have shape (N, k): a row per point");
    const auto columns = static_cast<std::size_t>(values.shape(1));
    // Stays empty when no group is given, which stands for all cells in one group.
    ArrayView<std::int32_t> groups;
    if (group) {
        if (group->ndim() != 1 || static_cast<std::size_t>(group->shape(0)) != cellView.size)
            throw py::value_error("group must have one entry per cell");
        groups = {group->data(), cellView.size};
    } else if (groupCount != 1) {
        // Refused because the other groups could have no cells: group_count=3 without group is an
        // error, while the default of 1 passes.
        throw py::value_error("without group there is one group");
    }
    std::vector<GroupTotals> totals;
    {
        py::gil_scoped_release unlocked;
        totals = integrateGroups(positions, cellView, values.data(), columns, groups, groupCount);
    }
    const auto g = static_cast<py::ssize_t>(groupCount), k = static_cast<py::ssize_t>(columns);
    // Filled by copying and not handed over with ownedArray, because the sums of each group lie in
    // a GroupTotals of their own and not in one block. Two groups and three columns give count and
    // volume of shape (2,) and the others of shape (2, 3).
    py::array_t<std::int64_t> count(g);
    py::array_t<double> volume(g), integral({g, k}), low({g, k}), high({g, k});
    for (py::ssize_t i = 0; i < g; ++i) {
        const GroupTotals& t = totals[static_cast<std::size_t>(i)];
        count.mutable_at(i) = static_cast<std::int64_t>(t.cells);
        volume.mutable_at(i) = t.volume;
        for (py::ssize_t j = 0; j < k; ++j) {
            integral.mutable_at(i, j) = t.integral[static_cast<std::size_t>(j)];
            low.mutable_at(i, j) = t.min[static_cast<std::size_t>(j)];
            high.mutable_at(i, j) = t.max[static_cast<std::size_t>(j)];
        }
    }
    return py::make_tuple(count, volume, integral, low, high);
}

// Checks the field and the limits, packs them into StreamlineOptions and traces all seeds in one
// call without the lock. The lines come back joined end to end, with offsets marking where each
// one starts.
py::tuple traceLines(const PointLocator& locator, const Input<double>& vectors, const Input<double>& seeds,
                     int direction, double maxLength, std::size_t maxSteps, double tolerance, double maxStep,
                     double minSpeed, double locateTolerance) {
    // The field is handed on as a bare pointer, so its rows must match the points the locator was
    // built from. A field of another mesh with the same number of points cannot be told apart
    // here.
    if (vectors.ndim() != 2 || vectors.shape(1) != 3 ||
        static_cast<std::size_t>(vectors.shape(0)) != locator.pointCount())
        throw py::value_error("the field must have shape (N, 3): three components per point of the mesh");
    // Negated comparisons again, so that NaN fails each of them. A length or speed limit of zero
    // is accepted, a tolerance or step of zero is not.
    if (!(tolerance > 0.0) || !(maxStep > 0.0) || !(maxLength >= 0.0) || !(minSpeed >= 0.0))
        throw py::value_error(
            "a streamline's tolerance and step are positive, its length and speed not negative");
    if (!(locateTolerance >= 0.0 && locateTolerance <= 1e-6))
        throw py::value_error("a point location's tolerance lies in [0, 1e-6]");
    const ArrayView<Point3d> starts = pointView(seeds, "the seeds");
    StreamlineOptions options;
    options.direction = direction;
    options.maxLength = maxLength;
    options.maxSteps = maxSteps;
    options.tolerance = tolerance;
    options.maxStepLength = maxStep;
    options.minSpeed = minSpeed;
    options.locateTolerance = locateTolerance;
    Streamlines lines;
    {
        py::gil_scoped_release unlocked;
        lines = traceStreamlines(locator, vectors.data(), starts, options);
    }
    // All three counts are read before the vectors are moved out below, where the order in which
    // the arguments are evaluated is not fixed. Two lines of 5 and 3 points give 8 rows in each
    // array per point, three offsets and two entries in each array of stops.
    const auto count = static_cast<py::ssize_t>(lines.points.size());
    const auto lineCount = static_cast<py::ssize_t>(lines.lineCount());
    const auto offsetCount = static_cast<py::ssize_t>(lines.offsets.size());
    return py::make_tuple(ownedArray<double>(std::move(lines.points), {count, py::ssize_t{3}}),
                          ownedArray<std::int64_t>(std::move(lines.cells), {count}),
                          ownedArray<double>(std::move(lines.weights), {count, py::ssize_t{4}}),
                          ownedArray<double>(std::move(lines.times), {count}),
                          ownedArray<double>(std::move(lines.speeds), {count}),
                          ownedArray<std::int64_t>(std::move(lines.offsets), {offsetCount}),
                          ownedArray<std::int8_t>(std::move(lines.startStops), {lineCount}),
                          ownedArray<std::int8_t>(std::move(lines.endStops), {lineCount}));
}

}  // namespace

void defineProbe(py::module_& m) {
    // Arguments are matched to the C++ parameters by position, so the order of the py::arg entries
    // has to follow the function's own parameter list, here and in the bindings below.
    m.def("locate_points", &locateFewPoints, py::arg("points"), py::arg("tets"), py::arg("queries"),
          py::kw_only(), py::arg("tolerance") = PointLocator::kDefaultTolerance,
          "PointLocator(points, tets).locate(queries) without building the locator: one pass over the cells, "
          "cheaper for a few points.");
    m.def(
        "integrate_groups", &integrate, py::arg("points"), py::arg("tets"), py::arg("values"), py::kw_only(),
        py::arg("group") = py::none(), py::arg("group_count") = 1,
        "Per group of cells (group: one id per cell in [0, group_count), negative for none; None: all in "
        "one): "
        "(cells (G,), volume (G,), integral (G, k), min (G, k), max (G, k)) of the (N, k) values per point, "
        "integrated exactly for their linear interpolant.");
    // The constructor and the three searches release the lock while they work, so other Python
    // threads may run, and may call the same locator, in the meantime.
    py::class_<PointLocator>(
        m, "PointLocator",
        "Finds the tetrahedron that holds a point, through a grid over the mesh built once.")
        .def(py::init(&makeLocator), py::arg("points"), py::arg("tets"),
             "A locator over (N, 3) points (as float64) and (M, 4) tetrahedra; ValueError for shapes or "
             "indices out of range.")
        .def(
            "locate", &locate, py::arg("points"), py::kw_only(),
            py::arg("tolerance") = PointLocator::kDefaultTolerance,
            "(cells (K,) int64, -1 outside the mesh; weights (K, 4) float64, the barycentric weights of each "
            "point in its cell, zero outside) for (K, 3) points; a point a barycentric `tolerance` outside "
            "a cell still counts as in it.")
        .def(
            "crossings", &crossings, py::arg("a"), py::arg("b"),
            "Where the segment a-b runs through each tetrahedron: (cells (C,) int64, enter (C,), leave "
            "(C,), the fractions of the segment where it enters and leaves each, and the barycentric weights "
            "there, (C, 4) each), ordered along the segment; cells it only touches are left out.")
        .def(
            "streamlines", &traceLines, py::arg("vectors"), py::arg("seeds"), py::kw_only(),
            py::arg("direction") = 1, py::arg("max_length"), py::arg("max_steps"), py::arg("tolerance"),
            py::arg("max_step"), py::arg("min_speed") = 0.0,
            py::arg("locate_tolerance") = PointLocator::kDefaultTolerance,
            "Streamlines of the (N, 3) point field `vectors` from (K, 3) seeds, by an adaptive Dormand-Prince "
            "5(4) scheme (direction 1 forward, -1 backward, 0 both): (points (P, 3), cells (P,), weights (P, 4), "
            "times (P,), speeds (P,), offsets (K + 1,), start stops (K,) int8, end stops (K,) int8).")
        .def_property_readonly("cell_count", &PointLocator::cellCount)
        .def_property_readonly("point_count", &PointLocator::pointCount)
        .def_property_readonly("grid_size", &PointLocator::gridSize)
        .def_property_readonly("entry_count", &PointLocator::entryCount);
}

}  // namespace korvel::bindings
