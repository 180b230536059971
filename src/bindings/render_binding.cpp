// The korvel package's renderer: snapshots, frame-exact recordings and the interactive view,
// drawn by the same core as _pykorvel's windows. Translation only: the scene is
// render/offscreen_scene, what a layer shows is render/layer_source, the window
// render/interactive_view.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/look.h"
#include "base/rules.h"
#include "bindings/input_arrays.h"
#include "bindings/mesh_arguments.h"
#include "bindings/owned_arrays.h"
#include "image/png_writer.h"
#include "render/interactive_view.h"
#include "render/layer_source.h"
#include "render/offscreen_scene.h"

namespace py = pybind11;

namespace korvel::bindings {

namespace {

using Bytes = Input<std::uint8_t>;
using TriangleCells = Input<std::uint32_t>;
using Image = Input<std::uint8_t>;

// -- arrays --------------------------------------------------------------------------------------

// A NumPy array that native code reads in place is kept alive by its handle for as long as the
// scene, window or search reads it. That lifetime is Python's, so it is looked after here: the
// handle is let go under the interpreter's lock, from whichever thread drops the last copy.
struct ArrayHandle {
    // Copying or destroying this member changes a Python reference count, so both happen only with
    // the interpreter's lock held: in handleOf and arrayOf, which run inside calls from Python,
    // and in handleOf's deleter, which takes the lock itself.
    py::object array;
};

// The result is a pointer to void, so the render code can share and drop it without knowing
// Python. The deleter is stored with the shared pointer and still destroys an ArrayHandle after
// the type is gone from the signature.
std::shared_ptr<const void> handleOf(const py::object& array) {
    return std::shared_ptr<const ArrayHandle>(new ArrayHandle{array}, [](const ArrayHandle* handle) {
        // Taken before the delete and given back after it. The last copy may be dropped while a
        // frame is drawn unlocked or on a helper thread; on a thread that already has the lock,
        // taking it again simply nests.
        const py::gil_scoped_acquire locked;
        delete handle;
    });
}

template <class T, class Array>
HeldArray<T> held(const Array& array, std::size_t count) {
    // The count is in items of T, not in scalars: a (12, 3) float array held as Vec3 has a count
    // of 12, not 36. Nothing is copied, so the memory read later is the array's own.
    return HeldArray<T>(ArrayView<T>(reinterpret_cast<const T*>(array.data()), count), handleOf(array));
}

// The array behind a HeldArray that held() made, or None.
template <class T>
py::object arrayOf(const HeldArray<T>& array) {
    // An array without an owner was never given from Python, as with a mask left out, and becomes
    // None. The cast below is valid only for owners made by handleOf, so a HeldArray with another
    // kind of owner must not come here.
    if (!array.owner) return py::none();
    return static_cast<const ArrayHandle*>(array.owner.get())->array;
}

// One entry per item of a one-dimensional array.
template <class T>
HeldArray<T> heldVector(const std::optional<Input<T>>& array, const char* what) {
    // A missing array becomes an empty HeldArray without an owner, so callers can pass their
    // optional arguments straight through.
    if (!array) return {};
    if (array->ndim() != 1) throw py::value_error(std::string(what) + " is one-dimensional: one entry each");
    return held<T>(*array, static_cast<std::size_t>(array->shape(0)));
}

// Turns the arguments shared by cells, volumes, slices, set_mesh and searches into one MeshCells.
// The mesh is checked first, the values are checked against it, and only then are the arrays held.
// The locals go away on return, but the handles keep the arrays themselves alive.
MeshCells meshCells(Points points, const py::object& tets, std::optional<Values> values, bool perCell,
                    std::optional<Bytes> keep, std::optional<Bytes> edgeMask) {
    // The points are moved in here, so from this line on they are reached through mesh.points. The
    // arrays held below are the checked ones, which may differ from the objects the caller passed.
    const MeshArrays mesh = checkedMesh(std::move(points), tets);
    checkedValues(values, mesh, perCell);
    MeshCells cells;
    cells.positions = held<Position>(mesh.points, static_cast<std::size_t>(mesh.points.shape(0)));
    cells.cells = held<Cell>(mesh.cells, static_cast<std::size_t>(mesh.cells.shape(0)));
    if (values) {
        // The source of the values is set only when there are values. Without them per_cell has no
        // effect on the result.
        cells.valueSource = perCell ? ValueSource::PerCell : ValueSource::PerPoint;
        cells.values = heldVector<float>(values, "values");
    }
    cells.keep = heldVector<std::uint8_t>(keep, "a mask");
    cells.edgeMasks = heldVector<std::uint8_t>(edgeMask, "an edge mask");
    return cells;
}

// Holds the corners and the optional arrays of a triangle layer in place. The corners come three
// in a row per triangle, so 12 corners are 4 triangles: values has an entry for each of the 12
// corners, cells and edgeFlags one for each of the 4 triangles.
Triangles triangles(const Points& corners, const std::optional<Values>& values,
                    const std::optional<TriangleCells>& cells,
                    const std::optional<Bytes>& edgeFlags = std::nullopt, bool outward = false) {
    // The dimensions are tested first, since asking a one-dimensional array for shape(1) would
    // raise an index error in place of this message.
    if (corners.ndim() != 2 || corners.shape(1) != 3)
        throw py::value_error("triangle corners have shape (3T, 3)");
    Triangles made;
    made.outward = outward;
    made.corners = held<Vec3>(corners, static_cast<std::size_t>(corners.shape(0)));
    made.values = heldVector<float>(values, "triangle values");
    made.cells = heldVector<std::uint32_t>(cells, "triangle cells");
    made.edgeFlags = heldVector<std::uint8_t>(edgeFlags, "triangle edge flags");
    return made;
}

// -- looks and cameras ---------------------------------------------------------------------------

LayerStyle makeStyle(bool edges, float edgeWidth, std::array<float, 3> edgeColor,
                     std::array<float, 3> surfaceColor, const std::optional<Bytes>& table, bool nearest,
                     std::array<float, 2> range, std::array<float, 3> nanColor, float opacity, bool visible) {
    // The parameters stand in the same order as the keywords of KORVEL_STYLE_ARGUMENTS, because
    // pybind11 pairs the two by position. A new style setting has to go in at the same place in
    // both, and in the set_style lambda and its call of this function.
    LayerStyle style;
    style.edges = edges;
    style.edgeWidth = edgeWidth;
    style.edgeColor = toVec3(edgeColor);
    style.surfaceColor = toVec3(surfaceColor);
    if (table) {
        if (table->ndim() != 2 || table->shape(1) != 3 || table->shape(0) < 1)
            throw py::value_error("a colour table has shape (K, 3), K >= 1");
        // Copied flat, so a table of 256 colours becomes 768 bytes and entry i starts at byte 3 *
        // i. The style therefore keeps no hold on the Python array, and changing that array later
        // does not change the style.
        style.table.assign(table->data(), table->data() + table->size());
    }
    style.tableNearest = nearest;
    style.range = range;
    style.nanColor = toVec3(nanColor);
    style.opacity = opacity;
    style.visible = visible;
    // Runs once every field is filled in, so it judges the finished style. LayerStyle's
    // constructor and Scene.set_style both come through here and so obey the same rules.
    checkStyle(style);
    return style;
}

// The style's keywords, as LayerStyle and Scene.set_style take them.
#define KORVEL_STYLE_ARGUMENTS                                                                   \
    py::arg("edges") = false, py::arg("edge_width") = look::kEdgeWidth,                          \
    py::arg("edge_color") = look::kEdgeColor, py::arg("surface_color") = look::kSurfaceColor,    \
    py::arg("table") = py::none(), py::arg("nearest") = false,                                   \
    py::arg("range") = std::array<float, 2>{0.0f, 1.0f}, py::arg("nan_color") = look::kNanColor, \
    py::arg("opacity") = 1.0f, py::arg("visible") = true

// pybind11 turns the std::array into a Python list, so points and directions reach Python as lists
// of three floats.
std::array<float, 3> array3(const Vec3& v) { return {v.x, v.y, v.z}; }

// A camera as a user gives it: a perspective of fovYDegrees (the default view angle when none),
// or orthographic with parallelScale mesh units from the frame's middle to its top edge.
View userView(std::array<float, 3> eye, std::array<float, 3> target, std::array<float, 3> up,
              std::optional<float> fovYDegrees, std::optional<float> parallelScale) {
    // A missing angle becomes the default one here, not the scene's current one. That suits
    // callers that describe a whole camera, orbit_from and check_view; set_view does not use this
    // helper and hands the missing angle on to the scene.
    return checkedView(toVec3(eye), toVec3(target), toVec3(up), fovYDegrees.value_or(View{}.fovYDegrees),
                       parallelScale);
}

// (eye, target, up, fov_y_degrees, parallel_scale or None), as set_view takes it back.
py::tuple viewTuple(const View& view) {
    // The last entry is None for a perspective, which is also how set_view is told to use one, so
    // a tuple from here can be passed back unchanged. The angle is included for an orthographic
    // camera too.
    return py::make_tuple(array3(view.eye), array3(view.target), array3(view.up), view.fovYDegrees,
                          view.orthographic() ? py::cast(view.parallelScale) : py::none());
}

Projection projection(bool parallel) { return parallel ? Projection::Orthographic : Projection::Perspective; }

void checkImage(const Image& image) {
    // Only the layout is checked: three dimensions with four channels in the last one. The first
    // test guards the second, as shape(2) raises an index error on an array with fewer dimensions.
    if (image.ndim() != 3 || image.shape(2) != 4)
        throw py::value_error("an image has shape (height, width, 4)");
}

OverlayImage overlayImage(const Image& image) {
    checkImage(image);
    OverlayImage overlay;
    // NumPy puts rows first, so the height is shape(0) and the width shape(1). A picture of shape
    // (20, 100, 4) is 100 wide and 20 high and takes 8000 bytes.
    overlay.height = static_cast<int>(image.shape(0));
    overlay.width = static_cast<int>(image.shape(1));
    // The pixels are copied because the picture from a status callback is a temporary array that
    // may be gone as soon as the callback's result is released.
    overlay.rgba.assign(image.data(), image.data() + image.size());
    return overlay;
}

// Raises the OSError, or the subclass that fits the code, with the file's name. The code is a
// parameter because errno itself may have been overwritten between the failed write and this call.
// The interpreter's lock must be held.
[[noreturn]] void raiseFileError(const std::string& path, int error) {
    // The Python call below takes its code from errno and not from an argument, so it is put back
    // immediately before.
    errno = error;
    PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
    // Picks up the error just set and carries it through the C++ frames back to pybind11.
    throw py::error_already_set();
}

// A search as Python made it: of a source, or of arrays given for set_mesh to give again.
std::unique_ptr<SourceSearch> searchOf(Points points, const py::object& tets, std::optional<Bytes> keep) {
    // Values and the edge mask are left out, as a search is about which faces form the surface.
    // The arrays are held by handles, so they stay alive while the helper thread reads them, even
    // when Python has dropped its own references.
    return std::make_unique<SourceSearch>(
        LayerSource(meshCells(std::move(points), tets, std::nullopt, false, std::move(keep), std::nullopt)));
}

using Worst = std::vector<std::tuple<std::size_t, std::int64_t, std::array<float, 3>, float>>;

// Translates the Python arguments into InteractiveOptions and callbacks, then runs the window
// until it is closed. The lambdas refer to this function's own parameters, which is valid because
// they are used only during runInteractiveView. Neither this function nor its binding releases the
// interpreter's lock, and the lambdas rely on having it when they call Python.
void view(const std::vector<SceneLayer>& layers, int width, int height, const std::string& viewName, bool cut,
          int cutAxis, float cutFraction, bool keepBelow, std::optional<py::function> onPick,
          std::optional<py::function> onCamera, const Worst& worst, std::optional<Image> colorbar,
          std::optional<py::function> onStatus, std::optional<py::function> onLine) {
    InteractiveOptions options;
    options.view = viewName;
    options.state.cut = cut;
    options.state.cutAxis = cutAxis;
    options.state.cutFraction = cutFraction;
    options.state.keepBelow = keepBelow;
    // A tuple's fields go over in the order layer, cell, centre, radius. The sequence is kept as
    // given, since Tab steps through it in turn.
    for (const auto& [layer, cell, centre, radius] : worst)
        options.worst.push_back({layer, cell, toVec3(centre), radius});
    // Python gets the same tuple that Scene.view returns, so a camera caught with V can be given
    // to set_view as it is. Without a callback the function stays empty.
    if (onCamera) options.onCameraKey = [&onCamera](const View& view) { (*onCamera)(viewTuple(view)); };
    if (colorbar) options.colorbar = overlayImage(*colorbar);
    if (onStatus) {
        options.statusImage = [&onStatus](const std::string& text) {
            const py::object image = (*onStatus)(text);
            // None becomes an OverlayImage without pixels. A picture has to pass the same layout
            // check as the colour bar, and it is copied before the Python object is released at
            // the end of the lambda.
            return image.is_none() ? OverlayImage{} : overlayImage(image.cast<Image>());
        };
    }
    if (onLine) {
        options.lineEnd = [&onLine](std::size_t layer, std::int64_t cell, const Vec3& point, int end) {
            const py::object shown = (*onLine)(layer, cell, array3(point), end);
            // None means no line to draw. The layer is otherwise copied out of the Python object,
            // so it stays usable after that object is gone; the copy's source still holds its
            // arrays through their handles.
            return shown.is_none() ? std::nullopt : std::optional<SceneLayer>(shown.cast<SceneLayer>());
        };
    }
    // Left empty when there is no on_pick, so that the view can tell that nobody listens from a
    // listener that does nothing.
    PickListener picked;
    if (onPick) {
        picked = [&onPick](std::size_t layer, std::int64_t cell, const Vec3& point, bool points) {
            (*onPick)(layer, cell, array3(point), points);
        };
    }
    // The view's messages go through Python's print, so they follow a redirected sys.stdout, and
    // are flushed at once because the call may go on for a long time.
    runInteractiveView(
        width, height, layers, options,
        [](const std::string& line) { py::print(line, py::arg("flush") = true); }, picked);
}

}  // namespace

void defineRender(py::module_& m) {
    // A frame that could not be written is an OSError naming the file, as Python's own are.
    py::register_local_exception_translator([](std::exception_ptr error) {
        // Only FrameFileError is handled. Another exception leaves this block again, and pybind11
        // then offers it to the next translator, so the usual mapping to ValueError and the like
        // still applies.
        try {
            if (error) std::rethrow_exception(error);
        } catch (const FrameFileError& failed) {
            // The failure may have happened on a worker or some calls ago, so the code kept in the
            // exception is used and put into errno, where the next call reads it.
            errno = failed.error();
            PyErr_SetFromErrnoWithFilename(PyExc_OSError, failed.path().c_str());
        }
    });

    // LayerSource, LayerStyle, SceneLayer and SurfaceSearch are registered before the functions
    // that name them. pybind11 writes a signature's text when the function is bound, and for a
    // class it does not know yet it would print the C++ name.
    py::class_<LayerSource>(
        m, "LayerSource",
        "What one layer shows, as every scene and window takes it; made by cells(), volume(), "
        "triangles() or slices(). Holds the arrays it reads.")
        .def_static(
            "cells",
            [](Points points, const py::object& tets, std::optional<Values> values, bool perCell,
               std::optional<Bytes> keep, std::optional<Bytes> edgeMask, const SplitBlocksArgument& blocks) {
                MeshCells cells = meshCells(std::move(points), tets, std::move(values), perCell,
                                            std::move(keep), std::move(edgeMask));
                // Set after the shared checks, since split blocks belong to this kind of source
                // alone and are not among meshCells' arguments.
                cells.splitBlocks = splitBlocks(blocks);
                return LayerSource(std::move(cells));
            },
            py::arg("points"), py::arg("tets"), py::kw_only(), py::arg("values") = py::none(),
            py::arg("per_cell") = false, py::arg("keep") = py::none(), py::arg("edge_mask") = py::none(),
            py::arg("split_blocks") = SplitBlocksArgument(),
            "The surface of these cells, coloured by values per point or per cell: whole, or only those with "
            "a non-zero entry in keep (uint8 per cell); edge_mask (uint8 per cell, bit e for the corner pair "
            "EDGE_PAIRS[e]) keeps only the edges of the user's own cells. split_blocks [(kind, first row, "
            "count)]: where the tetrahedra are the pieces of split cells (as split_cells lays them "
            "out), whose surface is then found from those cells' faces, the same faces.")
        .def_static(
            "triangles",
            [](const Points& positions, const std::optional<Values>& values,
               const std::optional<TriangleCells>& cells, const std::optional<Bytes>& edgeFlags,
               bool outward) { return LayerSource(triangles(positions, values, cells, edgeFlags, outward)); },
            py::arg("positions"), py::arg("values") = py::none(), py::arg("cells") = py::none(),
            py::arg("edge_flags") = py::none(), py::arg("outward") = false,
            "These triangles: (3T, 3) corners, values per corner, the cell of each triangle, and which of "
            "its sides are edges (uint8 per triangle, bit k for the side opposite corner k; none: all). "
            "outward: they are the outside of a body of cells, each wound to face out, so that an opaque "
            "layer of them hides its back faces as a mesh's own surface does.")
        .def_static(
            "volume",
            [](Points points, const py::object& tets, std::optional<Values> values, bool perCell,
               std::optional<Bytes> keep, const Bytes& table, std::array<float, 2> range,
               const Values& opacity, float unitLength) {
                FieldVolume volume;
                // The last argument is an edge mask, which a volume does not offer. The cells,
                // values and mask go through the same checks as those of a surface layer.
                volume.cells = meshCells(std::move(points), tets, std::move(values), perCell, std::move(keep),
                                         std::nullopt);
                // Same rule as in makeStyle: at least one colour of three channels. The dimensions
                // are tested first so that shape(1) is asked only of a table that has it.
                if (table.ndim() != 2 || table.shape(1) != 3 || table.shape(0) < 1)
                    throw py::value_error("a colour table has shape (K, 3), K >= 1");
                volume.look.table.assign(table.data(), table.data() + table.size());
                volume.look.range = range;
                if (opacity.ndim() != 1)
                    throw py::value_error("an opacity curve is one value per point of the range");
                // The table and the curve are copied into the look, unlike the mesh arrays, which
                // are read in place. Changing either array in Python afterwards has no effect on
                // the layer.
                volume.look.opacity.assign(opacity.data(), opacity.data() + opacity.size());
                volume.look.unitLength = unitLength;
                return LayerSource(std::move(volume));
            },
            py::arg("points"), py::arg("tets"), py::kw_only(), py::arg("values") = py::none(),
            py::arg("per_cell") = false, py::arg("keep") = py::none(), py::arg("table"), py::arg("range"),
            py::arg("opacity"), py::arg("unit_length"),
            "The field in these cells (those keep keeps) seen as coloured, see-through matter: colours from "
            "table (K, 3) over range, opacity a curve over the same range of what unit_length mesh units of "
            "matter stop.")
        .def_static(
            "slices",
            [](const LayerSource& shown, Points points, const py::object& tets,
               const std::vector<std::pair<std::array<float, 3>, std::array<float, 3>>>& planes,
               std::optional<Values> values, bool perCell) {
                // A null pointer means that the source is of another kind, such as cells. The
                // pointer leads into shown, so it is used only within this call.
                const Triangles* cut = shown.as<Triangles>();
                if (cut == nullptr) throw py::type_error("slices are shown as a LayerSource of triangles");
                // The mesh is checked and held as for a layer of cells, and its arrays are then
                // moved into the slices. Slices take neither a mask nor an edge mask, hence the
                // two empty arguments.
                MeshCells mesh = meshCells(std::move(points), tets, std::move(values), perCell, std::nullopt,
                                           std::nullopt);
                Slices slices;
                // This copies the description and not the arrays: the copied handles keep the same
                // NumPy memory alive, so shown may be dropped in Python afterwards.
                slices.shown = *cut;
                slices.positions = std::move(mesh.positions);
                slices.cells = std::move(mesh.cells);
                slices.values = std::move(mesh.values);
                // Says how to read the values when the planes are cut anew. It is stored even when
                // there are no values.
                slices.perCell = perCell;
                for (const auto& [origin, normal] : planes)
                    slices.planes.push_back({toVec3(origin), toVec3(normal)});
                return LayerSource(std::move(slices));
            },
            py::arg("shown"), py::arg("points"), py::arg("tets"), py::arg("planes"), py::kw_only(),
            py::arg("values") = py::none(), py::arg("per_cell") = false,
            "Planes ((origin, normal) each) through these cells, shown as the triangles `shown` until a "
            "window's - and = keys move them and cut the cells again, with values per point or per cell.")
        .def_property_readonly(
            "kind",
            [](const LayerSource& source) {
                // Each test asks for one kind, and what is left over is reported as slices. A new
                // kind of source therefore needs its own test here, or it would carry that name.
                if (source.as<MeshCells>() != nullptr) return "cells";
                if (source.as<Triangles>() != nullptr) return "triangles";
                if (source.as<FieldVolume>() != nullptr) return "volume";
                return "slices";
            },
            "\"cells\", \"triangles\", \"slices\" or \"volume\"");
    py::class_<LayerStyle>(m, "LayerStyle", "How one layer looks, as Scene.set_style takes it.")
        .def(py::init(&makeStyle), py::kw_only(), KORVEL_STYLE_ARGUMENTS)
        .def_property_readonly("opacity", [](const LayerStyle& style) { return style.opacity; })
        .def_property_readonly("visible", [](const LayerStyle& style) { return style.visible; });
    // Pairs a source with a style before any scene exists; the window takes a list of these, and
    // on_line returns one.
    py::class_<SceneLayer>(m, "SceneLayer",
                           "A layer as described before it is drawn: its source and its style.")
        .def(py::init<LayerSource, LayerStyle>(), py::arg("source"), py::arg("style"))
        .def_readonly("source", &SceneLayer::source)
        .def_readonly("style", &SceneLayer::style);

    // The search holds the arrays that came out of the argument checks. Its properties return
    // those same objects, so set_mesh can be called with exactly the arrays searched; passing the
    // originals again could convert them into new ones. The two constructors are told apart by
    // their arguments, points and tets or a source.
    py::class_<SourceSearch>(
        m, "SurfaceSearch",
        "The surface of these cells (those keep keeps, when given) searched on a helper thread from now on, "
        "for Scene.set_mesh(..., search=) to take with the same arrays.")
        .def(py::init(&searchOf), py::arg("points"), py::arg("tets"), py::kw_only(),
             py::arg("keep") = py::none())
        .def(py::init([](const LayerSource& source) { return std::make_unique<SourceSearch>(source); }),
             py::arg("source"), "The same, of a source of cells, for Scene.set_source(..., search=).")
        .def_property_readonly(
            "points", [](const SourceSearch& self) { return arrayOf(self.cells().positions); },
            "The points searched, as set_mesh is to get them.")
        .def_property_readonly(
            "tets", [](const SourceSearch& self) { return arrayOf(self.cells().cells); },
            "The cells searched, as set_mesh is to get them.")
        .def_property_readonly(
            "keep", [](const SourceSearch& self) { return arrayOf(self.cells().keep); },
            "The mask searched under, or None.");

    // Most methods only turn arrays into native types and pass them on. Mesh, triangle and source
    // calls all end in setSource, while set_values and set_keep change a layer that already has
    // its cells. The drawing methods are the ones that release the interpreter's lock.
    py::class_<OffscreenScene>(m, "Scene",
                               "A scene of layers drawn offscreen, at any size the driver allows.")
        .def(py::init<int, int>(), py::arg("width"), py::arg("height"))
        .def("add_layer", &OffscreenScene::addLayer, "A new, empty layer; returns its index.")
        .def("set_source", &OffscreenScene::setSource, py::arg("layer"), py::arg("source"), py::kw_only(),
             py::arg("frame_kept") = true, py::arg("search") = py::none(),
             "The layer shows the source (views fitted as set_keep says); search: a SurfaceSearch of this "
             "source, whose surface is taken.")
        .def(
            "set_mesh",
            [](OffscreenScene& self, std::size_t layer, Points points, const py::object& tets,
               std::optional<Values> values, bool perCell, std::optional<Bytes> edgeMask,
               std::optional<Bytes> keep, bool frameWhatIsKept, SourceSearch* search) {
                // Builds the same source that LayerSource.cells would, though without split
                // blocks, so that both ways of giving a mesh share their checks. The source is a
                // local, and the arrays live on through their handles.
                const LayerSource source(meshCells(std::move(points), tets, std::move(values), perCell,
                                                   std::move(keep), std::move(edgeMask)));
                // A search left out arrives as a null pointer. One that was given is only
                // borrowed, and the caller's reference keeps it alive for the length of the call.
                self.setSource(layer, source, frameWhatIsKept, search);
            },
            py::arg("layer"), py::arg("points"), py::arg("tets"), py::kw_only(),
            py::arg("values") = py::none(), py::arg("per_cell") = false, py::arg("edge_mask") = py::none(),
            py::arg("keep") = py::none(), py::arg("frame_kept") = true, py::arg("search") = py::none(),
            "The layer shows these cells, coloured by values per point or per cell: whole, or only those "
            "with a non-zero entry in keep (uint8 per cell; framed as set_keep says), without finding the "
            "whole mesh's surface; edge_mask (uint8 per cell, bit e for the corner pair EDGE_PAIRS[e]) keeps "
            "only the edges of the user's own cells. search: a SurfaceSearch of these very arrays and mask, "
            "whose surface is taken.")
        .def(
            "set_values",
            [](OffscreenScene& self, std::size_t layer, std::optional<Values> values, bool perCell) {
                // Tested here and not left to heldVector so that the message can say whether an
                // entry per cell or per point was expected.
                if (values && values->ndim() != 1)
                    throw py::value_error(std::string("values must have one entry per ") +
                                          (perCell ? "cell" : "point"));
                // Missing values win over per_cell: without values the source is None whatever the
                // flag says.
                const ValueSource source = !values   ? ValueSource::None
                                           : perCell ? ValueSource::PerCell
                                                     : ValueSource::PerPoint;
                self.setValues(layer, source, heldVector<float>(values, "values"));
            },
            py::arg("layer"), py::arg("values") = py::none(), py::kw_only(), py::arg("per_cell") = false,
            "New values (per point or per cell; None: the plain surface colour) for the cells set_mesh gave, "
            "which stay: the surface, what a cut or mask keeps and the framing are not found again.")
        .def(
            "warm_up", &OffscreenScene::warmUp, py::kw_only(), py::arg("see_through") = false,
            "Readies the driver for this scene's frames with a small frame of its own (the first frame would "
            "do it otherwise), while surface searches go on; see_through: for see-through layers too.")
        .def(
            "set_keep",
            [](OffscreenScene& self, std::size_t layer, std::optional<Bytes> keep, bool frameWhatIsKept) {
                // None becomes an empty mask, which stands for all cells. It differs from a mask
                // of zeros, which has an entry for each cell and keeps none of them.
                self.setKeep(layer, heldVector<std::uint8_t>(keep, "a mask"), frameWhatIsKept);
            },
            py::arg("layer"), py::arg("keep"), py::kw_only(), py::arg("frame_kept") = true,
            "Shows only the cells with a non-zero entry (uint8 per cell); None: all. Views are fitted to "
            "what is kept, or with frame_kept=False to the whole mesh.")
        .def(
            "set_cut",
            [](OffscreenScene& self, std::size_t layer, std::optional<std::array<float, 3>> origin,
               std::optional<std::array<float, 3>> normal, bool frameWhatIsKept) {
                std::optional<std::array<Vec3, 2>> plane;
                if (origin && normal) plane = std::array<Vec3, 2>{toVec3(*origin), toVec3(*normal)};
                self.setCut(layer, plane, frameWhatIsKept);
            },
            py::arg("layer"), py::arg("origin") = py::none(), py::arg("normal") = py::none(), py::kw_only(),
            py::arg("frame_kept") = true,
            "Keeps the cells with a corner below the plane through origin with this normal; none: all.")
        .def(
            "set_triangles",
            [](OffscreenScene& self, std::size_t layer, const Points& positions,
               const std::optional<Values>& values, const std::optional<TriangleCells>& cells) {
                // Uses the defaults of triangles(): no edge flags and not outward. A layer that
                // needs either is made with LayerSource.triangles and given to set_source.
                self.setSource(layer, LayerSource(triangles(positions, values, cells)));
            },
            py::arg("layer"), py::arg("positions"), py::arg("values") = py::none(),
            py::arg("cells") = py::none(),
            "The layer shows these triangles: (3T, 3) corners, values per corner, the cell of each triangle.")
        .def(
            "layer_surface",
            [](OffscreenScene& self, std::size_t layer) -> py::object {
                // The result is this call's own, so its vectors can be moved into NumPy arrays
                // without a copy. An empty optional means that the layer has no surface of cells
                // to report.
                std::optional<OffscreenScene::ShownSurface> shown = self.shownSurface(layer);
                if (!shown) return py::none();
                // Counted before the faces are moved out in the next statement, and used for all
                // three arrays: 10 faces give shapes (10, 3), (10,) and (10,).
                const auto faces = static_cast<py::ssize_t>(shown->surface.faces.size());
                py::object corners =
                    ownedArray<std::int32_t>(std::move(shown->surface.faces), {faces, py::ssize_t{3}});
                py::object cells = ownedArray<std::uint32_t>(std::move(shown->surface.cellOfFace), {faces});
                // Stays None when there are no flags, which tells the caller that every edge is
                // drawn. An array would be needed only where some edges are hidden.
                py::object edges = py::none();
                if (!shown->edgeFlags.empty())
                    edges = ownedArray<std::uint8_t>(std::move(shown->edgeFlags), {faces});
                return py::make_tuple(corners, cells, edges);
            },
            py::arg("layer"),
            "The surface drawn of a layer's cells, as (faces (F, 3) int32 point indices wound outward, the cell "
            "of each face (F,) uint32, the edges drawn on each face (F,) uint8, bit k for the edge opposite "
            "corner k, or None when all are), or None for a layer of triangles.")
        .def(
            "set_style",
            [](OffscreenScene& self, std::size_t layer, bool edges, float edgeWidth,
               std::array<float, 3> edgeColor, std::array<float, 3> surfaceColor,
               const std::optional<Bytes>& table, bool nearest, std::array<float, 2> range,
               std::array<float, 3> nanColor, float opacity, bool visible) {
                // The whole style is replaced, not merged with the old one: a keyword left out
                // goes back to its default. Calling set_style(0, opacity=0.5) after a colour table
                // was set therefore also removes the table.
                self.setStyle(layer, makeStyle(edges, edgeWidth, edgeColor, surfaceColor, table, nearest,
                                               range, nanColor, opacity, visible));
            },
            py::arg("layer"), py::kw_only(), KORVEL_STYLE_ARGUMENTS)
        .def("set_background", &OffscreenScene::setBackground, py::arg("rgba"))
        .def(
            "look",
            [](OffscreenScene& self, std::array<float, 3> direction, std::array<float, 3> up, bool parallel) {
                // The boolean becomes a Projection here and in the other look methods, so Python
                // sees a plain keyword and the scene a named choice.
                self.look(toVec3(direction), toVec3(up), projection(parallel));
            },
            py::arg("direction"), py::arg("up"), py::kw_only(), py::arg("parallel") = false,
            "Looks from direction (towards the eye), fitted to the frame; parallel: orthographic.")
        .def(
            "look_named",
            [](OffscreenScene& self, const std::string& name, bool parallel) {
                self.lookNamed(name, projection(parallel));
            },
            py::arg("name"), py::kw_only(), py::arg("parallel") = false,
            "Looks from +x, -x, +y, -y, +z, -z or iso; parallel: orthographic.")
        .def(
            "look_from",
            [](OffscreenScene& self, float azimuth, float elevation, bool parallel) {
                self.lookFrom(azimuth, elevation, projection(parallel));
            },
            py::arg("azimuth"), py::arg("elevation"), py::kw_only(), py::arg("parallel") = false,
            "Looks from an azimuth about z (degrees, 0 from +x) and an elevation above the xy plane, fitted; "
            "parallel: orthographic.")
        .def(
            "orbit",
            [](OffscreenScene& self, std::array<float, 3> axis, double t, bool parallel) {
                self.orbit(toVec3(axis), t, projection(parallel));
            },
            py::arg("axis"), py::arg("t"), py::kw_only(), py::arg("parallel") = false,
            "Places the camera on the recording's orbit at t seconds; parallel: orthographic.")
        .def(
            "orbit_from",
            [](OffscreenScene& self, double t, std::array<float, 3> eye, std::array<float, 3> target,
               std::array<float, 3> up, std::optional<float> fovYDegrees,
               std::optional<float> parallelScale) {
                // The starting camera is made by userView, so a missing angle means the default
                // view angle, whatever the scene's present camera uses.
                self.orbitFrom(t, userView(eye, target, up, fovYDegrees, parallelScale));
            },
            py::arg("t"), py::arg("eye"), py::arg("target"), py::arg("up"),
            py::arg("fov_y_degrees") = py::none(), py::arg("parallel_scale") = py::none(),
            "Places the camera t seconds into the orbit that starts at the camera given as set_view takes "
            "it: about its up direction through its target, at its distance, with its lens.")
        .def(
            "set_view",
            [](OffscreenScene& self, std::array<float, 3> eye, std::array<float, 3> target,
               std::array<float, 3> up, std::optional<float> fovYDegrees,
               std::optional<float> parallelScale) {
                // The missing angle is passed on as it is and not filled in by userView, because
                // here it means the scene's current angle, which only the scene knows.
                self.setView(toVec3(eye), toVec3(target), toVec3(up), fovYDegrees, parallelScale);
            },
            py::arg("eye"), py::arg("target"), py::arg("up"), py::arg("fov_y_degrees") = py::none(),
            py::arg("parallel_scale") = py::none(),
            "Places the camera: eye, the point looked at, up, vertical view angle (the current one when "
            "none), and a parallel scale (mesh units from the frame's middle to its top edge) for an "
            "orthographic camera, or none for a perspective.")
        .def_property_readonly(
            "view", [](OffscreenScene& self) { return viewTuple(self.view()); },
            "(eye, target, up, vertical view angle in degrees, parallel scale or None for a perspective)")
        .def("zoom", &OffscreenScene::zoom, py::arg("factor"),
             "Magnifies the view factor times about its middle: a narrower view angle or a smaller parallel "
             "scale.")
        .def_property_readonly(
            "framing",
            [](OffscreenScene& self) {
                // The sphere is unpacked to return the centre as three plain numbers, since Vec3
                // is not registered as a Python type here.
                const auto [centre, radius] = self.framing();
                return py::make_tuple(array3(centre), radius);
            },
            "(centre, radius) of the sphere around what the visible layers show")
        .def(
            "pick",
            [](OffscreenScene& self, int x, int y) -> py::object {
                const auto picked = self.pick(x, y);
                // An empty result is the background. A hit on a triangle that belongs to no cell
                // is still a hit, with -1 as its cell, so callers must test for None and not for
                // the cell.
                if (!picked) return py::none();
                return py::make_tuple(picked->layer, picked->cell, array3(picked->point), picked->triangle);
            },
            py::arg("x"), py::arg("y"),
            "What pixel (x, y), from the top left, shows of the opaque visible layers: (layer, cell or -1, "
            "point hit, triangle), or None for the background.")
        // The frame is drawn without the interpreter's lock, so that other Python threads (one
        // reading the next step of a series, say) run meanwhile; calls on the scene from them wait.
        .def(
            "render",
            [](OffscreenScene& self) {
                // The array is created while the lock is held, with rows first: a scene 640 wide
                // and 480 high gives shape (480, 640, 4), or 1228800 bytes. The frame is drawn
                // straight into it, so no copy follows.
                py::array_t<std::uint8_t> image({self.height(), self.width(), 4});
                // The pointer is fetched before the lock is released, so that the drawing below
                // touches plain memory and no Python object.
                std::uint8_t* const pixels = image.mutable_data();
                {
                    // The inner braces take the lock back before the array is returned, as handing
                    // a Python object out changes its reference count.
                    const py::gil_scoped_release free;
                    self.render(pixels);
                }
                return image;
            },
            "Draws the frame: (height, width, 4) uint8, top row first.")
        .def(
            "render_depth",
            [](OffscreenScene& self) {
                // Both arrays are made before the lock is released and filled by one call of
                // render, so the colours and depths belong to the same frame. The depth has no
                // channel axis: one float per pixel.
                py::array_t<std::uint8_t> image({self.height(), self.width(), 4});
                py::array_t<float> depth({self.height(), self.width()});
                std::uint8_t* const pixels = image.mutable_data();
                float* const depths = depth.mutable_data();
                {
                    const py::gil_scoped_release free;
                    self.render(pixels, depths);
                }
                return py::make_tuple(image, depth);
            },
            "Draws the frame: ((height, width, 4) uint8, (height, width) float32 depth in [0, 1], 1 where "
            "nothing was drawn), top row first.")
        .def("write_png", &OffscreenScene::writePng, py::arg("path"), py::kw_only(),
             py::arg("text") = PngText{}, py::call_guard<py::gil_scoped_release>(),
             "Draws the frame and writes it as a PNG file, with text: (keyword, value) pairs of ASCII.")
        .def("write_png_in_background", &OffscreenScene::writePngInBackground, py::arg("path"), py::kw_only(),
             py::arg("text") = PngText{}, py::call_guard<py::gil_scoped_release>(),
             "Draws the frame and writes it as a PNG file on a worker, while the next frame is drawn; "
             "OSError for a frame that could not be written comes from the next call or from finish().")
        .def("finish", &OffscreenScene::finish,
             "Waits for the frames being written; OSError if the last one failed.")
        .def_property_readonly("layers", &OffscreenScene::layerCount)
        .def_property_readonly("triangles", &OffscreenScene::triangleCount);

    // Writes an image that Python already has, without a scene. The checks and the raising of
    // errors happen with the lock held, and only the encoding and writing run without it.
    m.def(
        "write_png",
        [](const std::string& path, Image image, const PngText& text) {
            // The layout is checked first because the code below reads shape(0) and shape(1) and
            // treats the data as four bytes per pixel.
            checkImage(image);
            checkPngText(text);
            bool written = false;
            int error = 0;
            {
                // The pixels are only read, and the array is held by this call: other Python
                // threads (the next frame's drawing) run while it is encoded and written.
                const py::gil_scoped_release free;
                // The width goes first here, so shape(1) comes before shape(0), the reverse of
                // NumPy's order.
                written = writePng(path, static_cast<int>(image.shape(1)), static_cast<int>(image.shape(0)),
                                   image.data(), RowOrder::TopDown, text, PngEncoding::Unfiltered);
                // Saved inside the braces because taking the interpreter's lock back at their end
                // may itself change errno. The value is used only when the write has failed.
                error = errno;
            }
            if (!written) raiseFileError(path, error);
        },
        py::arg("path"), py::arg("image"), py::kw_only(), py::arg("text") = PngText{},
        "Writes (height, width, 4) uint8 pixels, top row first, as a PNG file, with text: (keyword, value) "
        "pairs of ASCII.");
    // The counterpart of write_png for a file kept in memory. It applies the same checks and
    // encoding, so the same pixels and text are described in the same way.
    m.def(
        "encode_png",
        [](Image image, const PngText& text) {
            checkImage(image);
            checkPngText(text);
            // Declared outside the unlocked block, since it must outlive it: the bytes object is
            // made from it once the lock is back.
            std::vector<std::uint8_t> png;
            {
                const py::gil_scoped_release free;
                png = encodePng(static_cast<int>(image.shape(1)), static_cast<int>(image.shape(0)),
                                image.data(), RowOrder::TopDown, text, PngEncoding::Unfiltered);
            }
            // An empty result is the encoder's sign of failure. There is no file and no errno to
            // report here, so it is a RuntimeError and not an OSError.
            if (png.empty()) throw std::runtime_error("the image could not be encoded as a PNG");
            // The bytes object gets its own copy, so the vector may go away on return.
            return py::bytes(reinterpret_cast<const char*>(png.data()), png.size());
        },
        py::arg("image"), py::kw_only(), py::arg("text") = PngText{},
        "The bytes of a PNG file of (height, width, 4) uint8 pixels, top row first, with text as "
        "write_png's.");
    // Builds the camera and throws it away: only the error matters. A missing angle is checked as
    // the default one, because there is no scene here whose current angle could be used.
    m.def(
        "check_view",
        [](std::array<float, 3> eye, std::array<float, 3> target, std::array<float, 3> up,
           std::optional<float> fovYDegrees,
           std::optional<float> parallelScale) { userView(eye, target, up, fovYDegrees, parallelScale); },
        py::arg("eye"), py::arg("target"), py::arg("up"), py::arg("fov_y_degrees") = py::none(),
        py::arg("parallel_scale") = py::none(), "ValueError unless set_view would take this camera.");
    // These let the package show the viewer's own defaults and names without repeating them. They
    // are computed once at import, so changing an attribute in Python does not change what the
    // renderer does.
    m.attr("DEFAULT_VIEW_ANGLE") = View{}.fovYDegrees;
    m.attr("VIEW_KEYS") = kInteractiveKeys;
    m.attr("CUT_STEP") = ViewController::kCutStep;
    m.attr("ORBIT_FRAMES") = orbitFrameCount();
    m.attr("VIEW_NAMES") = viewNames();
    m.attr("BACKGROUND") = look::kBackground;
    m.attr("SURFACE_COLOR") = look::kSurfaceColor;
    m.attr("EDGE_COLOR") = look::kEdgeColor;
    m.attr("EDGE_WIDTH") = look::kEdgeWidth;
    m.attr("NAN_COLOR") = look::kNanColor;
    m.def(
        "parse_cut",
        [](const std::string& text) {
            const AxisCut cut = parseAxisCut(text);
            // The fields come in the order in which cut_plane takes its first three arguments, so
            // the tuple can be spread straight into that call.
            return py::make_tuple(cut.axis, cut.keepBelow, cut.fraction);
        },
        py::arg("text"), "(axis, keeps the side below, fraction of the box) of a cut such as x<0.3.");
    m.def(
        "cut_plane",
        [](int axis, bool keepBelow, float fraction, std::array<float, 3> low, std::array<float, 3> high) {
            Vec3 origin;
            Vec3 normal;
            // The two vectors are outputs, filled through references. The fraction is relative to
            // the box, so the same cut gives another plane for a box of another size, and the
            // caller passes the low and high corners of the mesh it means.
            axisCutPlane({axis, keepBelow, fraction}, BoundingBox{toVec3(low), toVec3(high)}, origin, normal);
            return py::make_tuple(array3(origin), array3(normal));
        },
        py::arg("axis"), py::arg("keep_below"), py::arg("fraction"), py::arg("low"), py::arg("high"),
        "(origin, normal) of such a cut through the box from low to high.");
    // The keywords follow the order of view's parameters, because pybind11 pairs them by position.
    // All but the layers must be named, so a keyword can be added without breaking callers, as
    // long as the function gets its parameter at the same place.
    m.def(
        "view", &view, py::arg("layers"), py::kw_only(), py::arg("width") = look::kDefaultWidth,
        py::arg("height") = look::kDefaultHeight, py::arg("view") = "iso", py::arg("cut") = false,
        py::arg("cut_axis") = 0, py::arg("cut_fraction") = 0.5f, py::arg("keep_below") = true,
        py::arg("on_pick") = py::none(), py::arg("on_camera") = py::none(), py::arg("worst") = Worst{},
        py::arg("colorbar") = py::none(), py::arg("on_status") = py::none(), py::arg("on_line") = py::none(),
        "Shows the layers (SceneLayer each) in a window until it is closed; on_pick(layer, cell, point, "
        "points) hears each click on a cell; on_camera(view) hears the camera, as Scene.view gives it, "
        "whenever V is pressed; Tab centres each (layer, cell, centre, radius) of worst in turn and hands it "
        "to on_pick. colorbar: (height, width, 4) uint8 shown at the window's right edge; on_status(text) "
        "gives the status line's picture (the same, or None) for the cut's text, at the start and whenever "
        "it changes. - and = move the planes of each layer of slices and cut them again. L turns line mode on "
        "and off: each click in it goes to on_line(layer, cell, point, end), end 0 for a line's start and 1 "
        "for its end, which returns the SceneLayer to draw as the line (None: none) until the next line "
        "starts or line mode ends.");
}

}  // namespace korvel::bindings
