// The korvel package's renderer: snapshots, frame-exact recordings and the interactive view,
// drawn by the same core as _pykorvel's windows.
#include <array>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "base/rules.h"
#include "mesh/surface.h"
#include "viewer/interactive_view.h"
#include "viewer/png_writer.h"
#include "viewer/scene_renderer.h"
#include "viewer/window.h"

namespace py = pybind11;

namespace korvel::bindings {

namespace {

using Points = py::array_t<float, py::array::c_style | py::array::forcecast>;
using Cells = py::array_t<std::int32_t, py::array::c_style | py::array::forcecast>;
using Values = py::array_t<float, py::array::c_style | py::array::forcecast>;
using Table = py::array_t<std::uint8_t, py::array::c_style | py::array::forcecast>;

// The size hidden windows get when they only lend their context: the frames are drawn into
// the renderer's own target, of the size asked for.
constexpr int kContextWindowSide = 16;

// A mesh as the native side reads it, checked once: (N, 3) points, (M, 4) cells whose indices
// lie in range, and values per point or per cell.
struct MeshInput {
    // Holding the arrays here keeps their memory alive for the views below, which borrow it. A
    // view must not outlive this object, or the one the arrays are moved on to.
    Points points;
    Cells cells;
    std::optional<Values> values;
    bool perCell = false;

    // The cast reads each row of three floats as one Position. That works because the array type
    // forces contiguous row-major float storage and checkedMesh has required three columns;
    // cellView() relies on the same for rows of four indices.
    ArrayView<Position> positions() const {
        return {reinterpret_cast<const Position*>(points.data()), static_cast<std::size_t>(points.shape(0))};
    }
    ArrayView<Cell> cellView() const {
        return {reinterpret_cast<const Cell*>(cells.data()), static_cast<std::size_t>(cells.shape(0))};
    }
    // Missing values take precedence over perCell, so the flag has no effect on a mesh without
    // values.
    ValueSource source() const {
        if (!values) return ValueSource::None;
        return perCell ? ValueSource::PerCell : ValueSource::PerPoint;
    }
    ArrayView<float> valueView() const {
        if (!values) return {};
        return {values->data(), static_cast<std::size_t>(values->size())};
    }
};

// Checks the shapes before touching the data, because the index loop and the casts in MeshInput
// assume them. Empty arrays of shape (0, 3) and (0, 4) pass. The array handles are moved into the
// result, so the numbers are not copied again.
MeshInput checkedMesh(Points points, Cells cells, std::optional<Values> values, bool perCell) {
    if (points.ndim() != 2 || points.shape(1) != 3) throw py::value_error("points must have shape (N, 3)");
    if (cells.ndim() != 2 || cells.shape(1) != 4) throw py::value_error("tets must have shape (M, 4)");
    // Held in 64 bits so that the comparison below stays correct for point counts beyond the int32
    // range.
    const auto n = static_cast<std::int64_t>(points.shape(0));
    const std::int32_t* ids = cells.data();
    // Walks the flat index array, four entries to a cell, so i / 4 recovers the row: a bad index
    // at i = 9 is reported as cell 2. With 8 points, index 7 is the last one accepted.
    for (py::ssize_t i = 0; i < cells.size(); ++i) {
        if (ids[i] < 0 || ids[i] >= n) {
            throw py::value_error("cell " + std::to_string(i / 4) + " has vertex index " + std::to_string(ids[i]) +
                                  ", outside [0, " + std::to_string(n) + ")");
        }
    }
    if (values) {
        // With 8 points and 5 cells, per-cell values must have shape (5,) and per-point values
        // shape (8,). A (5, 1) array is refused too, for its second dimension.
        const py::ssize_t wanted = perCell ? cells.shape(0) : points.shape(0);
        if (values->ndim() != 1 || values->shape(0) != wanted) {
            throw py::value_error(std::string("values must have one entry per ") + (perCell ? "cell" : "point") +
                                  ": " + std::to_string(wanted) + ", not " + std::to_string(values->size()));
        }
    }
    return {std::move(points), std::move(cells), std::move(values), perCell};
}

Vec3 vec(const std::array<float, 3>& v) { return Vec3(v[0], v[1], v[2]); }

SceneStyle makeStyle(bool edges, float edgeWidth, std::array<float, 3> edgeColor, std::array<float, 3> surfaceColor,
                     std::array<float, 4> background, std::optional<Table> table, bool nearest,
                     std::array<float, 2> range, std::array<float, 3> nanColor) {
    SceneStyle style;
    style.edges = edges;
    style.edgeWidth = edgeWidth;
    style.edgeColor = vec(edgeColor);
    style.surfaceColor = vec(surfaceColor);
    style.background = background;
    if (table) {
        if (table->ndim() != 2 || table->shape(1) != 3 || table->shape(0) < 1) {
            throw py::value_error("a colour table has shape (K, 3), K >= 1");
        }
        // Copies the K rows into one flat run of bytes, so 256 colours become 768 bytes and the
        // caller's array is no longer needed.
        style.table.assign(table->data(), table->data() + table->size());
    }
    style.tableNearest = nearest;
    style.range = range;
    style.nanColor = vec(nanColor);
    return style;
}

// Draws offscreen through a small hidden window's context.
class Renderer {
public:
    // Members are initialised in declaration order, which matters here: the scene is built from
    // the window's context. The requested width and height go to the scene alone, and the window
    // keeps its small fixed side.
    Renderer(int width, int height)
        : m_window(std::make_unique<Window>(kContextWindowSide, kContextWindowSide, false)),
          m_scene(std::make_unique<SceneRenderer>(m_window->context(), width, height)) {}

    // A mesh that fails the checks throws before anything changes, so the previous one stays in
    // use. The previous arrays are released only after the scene has taken the new views, and
    // moving the new arrays into m_mesh leaves their data where those views point.
    void setMesh(Points points, Cells cells, std::optional<Values> values, bool perCell) {
        MeshInput mesh = checkedMesh(std::move(points), std::move(cells), std::move(values), perCell);
        m_scene->setMesh(mesh.positions(), mesh.cellView(), mesh.source(), mesh.valueView());
        m_mesh = std::move(mesh);  // the scene reads these arrays from now on
    }

    void setCut(std::optional<std::array<float, 3>> origin, std::optional<std::array<float, 3>> normal,
                bool frameWhatIsKept) {
        // The cut is worked out from the stored arrays, so it needs a mesh even when the call
        // merely removes an earlier cut.
        if (!m_mesh) throw py::value_error("set_mesh() first");
        // Giving just one of origin and normal counts as giving neither: the null mask keeps every
        // cell.
        if (!origin || !normal) {
            m_scene->setCut(nullptr, frameWhatIsKept);
            return;
        }
        // Written as a negated comparison so that a normal containing NaN is refused as well; its
        // length compares false with everything.
        if (!(glm::length(vec(*normal)) > 0.0f)) throw py::value_error("a cut's normal must not be zero");
        // The mask is computed from the whole mesh, not from what an earlier cut left, so
        // successive cuts do not add up.
        const std::vector<std::uint8_t> keep =
            cellsBelowPlane(m_mesh->positions(), m_mesh->cellView(), vec(*origin), vec(*normal));
        m_scene->setCut(keep.data(), frameWhatIsKept);
    }

    // The view is fitted to the framing points and aspect as they stand at this call, so the mesh
    // and the cut should be set first if the view is to fit them.
    void look(std::array<float, 3> direction, std::array<float, 3> up) {
        m_scene->setView(fitView(m_scene->framingPoints(), vec(direction), vec(up), m_scene->aspect()));
    }

    void lookNamed(const std::string& name) {
        Vec3 direction;
        Vec3 up;
        namedDirection(name, direction, up);
        m_scene->setView(fitView(m_scene->framingPoints(), direction, up, m_scene->aspect()));
    }

    void orbit(std::array<float, 3> axis, double t) {
        // The caller chooses just the axis here, and the distance comes from the scene, so a valid
        // constant fills the radius argument of the shared check.
        checkOrbit(vec(axis), 1.0f);
        m_scene->setView(orbitView(m_scene->centre(), m_scene->radius(), vec(axis), t, m_scene->aspect()));
    }

    py::array_t<std::uint8_t> render() {
        m_scene->render();
        // NumPy's shape puts rows first: a 640 by 480 frame gives (480, 640, 4), or 1,228,800
        // bytes. A new array is made per call, so images returned earlier keep their pixels.
        py::array_t<std::uint8_t> image({m_scene->height(), m_scene->width(), 4});
        m_scene->readPixels(image.mutable_data());
        return image;
    }

    void writePng(const std::string& path) {
        m_scene->render();
        if (!m_scene->writePng(path)) {
            // The exception is built from the errno the failed write left behind, so no other call
            // should come between the two. Throwing error_already_set then hands the pending
            // Python error to the caller.
            PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
            throw py::error_already_set();
        }
    }

    // Draws the frame and hands it to a worker that writes it while the next one is drawn. A
    // frame that could not be written is reported by the next call, or by finish().
    void writePngInBackground(const std::string& path) {
        m_scene->render();
        // The result concerns the frame handed over by the call before this one, so a failure is
        // reported under m_lastPath, which must not be overwritten until then. If a.png fails, the
        // call for b.png raises the OSError that names a.png.
        const bool previousWritten = m_scene->writePngInBackground(path);
        if (!previousWritten) failed(m_lastPath);
        m_lastPath = path;
    }

    // The last frame has no following call to report its failure, so a recording has to end with
    // this one to learn of it.
    void finish() {
        if (!m_scene->finishWriting()) failed(m_lastPath);
    }

    SceneRenderer& scene() { return *m_scene; }

private:
    [[noreturn]] static void failed(const std::string& path) {
        // errno is kept per thread and can be 0 at this point, which would produce an OSError that
        // describes no error; EIO then stands in.
        errno = errno != 0 ? errno : EIO;
        PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
        throw py::error_already_set();
    }

    // The path most recently handed to the background writer, kept for naming it in a late error.
    std::string m_lastPath;
    // Declared before m_scene so that it is destroyed after it: the scene was built on this
    // window's context.
    std::unique_ptr<Window> m_window;
    std::unique_ptr<SceneRenderer> m_scene;
    std::optional<MeshInput> m_mesh;
};

}  // namespace

void defineRender(py::module_& m) {
    py::class_<Renderer>(m, "Renderer", "Draws a mesh's visible surface offscreen, at any size the driver allows.")
        .def(py::init<int, int>(), py::arg("width"), py::arg("height"))
        .def(
            "set_mesh",
            [](Renderer& self, Points points, Cells tets, std::optional<Values> values, bool perCell) {
                self.setMesh(std::move(points), std::move(tets), std::move(values), perCell);
            },
            py::arg("points"), py::arg("tets"), py::kw_only(), py::arg("values") = py::none(),
            py::arg("per_cell") = false, "Shows these cells, whole, coloured by values per point or per cell.")
        .def("set_cut", &Renderer::setCut, py::arg("origin") = py::none(), py::arg("normal") = py::none(),
             py::kw_only(), py::arg("frame_kept") = true,
             "Keeps the cells with a corner below the plane through origin with this normal; none: all. "
             "Views are then fitted to what is kept, or with frame_kept=False to the whole mesh.")
        .def(
            "set_style",
            [](Renderer& self, bool edges, float edgeWidth, std::array<float, 3> edgeColor,
               std::array<float, 3> surfaceColor, std::array<float, 4> background, std::optional<Table> table,
               bool nearest, std::array<float, 2> range, std::array<float, 3> nanColor) {
                // makeStyle throws on a badly shaped table before setStyle is reached, so the
                // scene then keeps its current style. Arguments left out take the defaults below,
                // not the values of an earlier set_style call.
                self.scene().setStyle(
                    makeStyle(edges, edgeWidth, edgeColor, surfaceColor, background, std::move(table), nearest, range,
                              nanColor));
            },
            py::kw_only(), py::arg("edges") = false, py::arg("edge_width") = 1.0f,
            py::arg("edge_color") = std::array<float, 3>{0.08f, 0.08f, 0.10f},
            py::arg("surface_color") = std::array<float, 3>{0.78f, 0.80f, 0.84f},
            py::arg("background") = std::array<float, 4>{0.1f, 0.1f, 0.1f, 1.0f}, py::arg("table") = py::none(),
            py::arg("nearest") = false, py::arg("range") = std::array<float, 2>{0.0f, 1.0f},
            py::arg("nan_color") = std::array<float, 3>{0.55f, 0.55f, 0.55f})
        .def("look", &Renderer::look, py::arg("direction"), py::arg("up"),
             "Looks from direction (towards the eye), fitted to the frame.")
        .def("look_named", &Renderer::lookNamed, py::arg("name"), "Looks from +x, -x, +y, -y, +z, -z or iso.")
        .def("orbit", &Renderer::orbit, py::arg("axis"), py::arg("t"),
             "Places the camera on the recording's orbit at t seconds.")
        .def("render", &Renderer::render, "Draws the frame: (height, width, 4) uint8, top row first.")
        .def("write_png", &Renderer::writePng, py::arg("path"), "Draws the frame and writes it as a PNG file.")
        .def("write_png_in_background", &Renderer::writePngInBackground, py::arg("path"),
             "Draws the frame and writes it as a PNG file on a worker, while the next frame is drawn; "
             "OSError for a frame that could not be written comes from the next call or from finish().")
        .def("finish", &Renderer::finish, "Waits for the frames being written; OSError if the last one failed.")
        .def_property_readonly("triangles", [](Renderer& self) { return self.scene().triangleCount(); });

    // Works on pixels the caller already holds and needs no Renderer, so an image from render()
    // can be changed in Python and then saved.
    m.def(
        "write_png",
        [](const std::string& path, py::array_t<std::uint8_t, py::array::c_style | py::array::forcecast> image) {
            // Three-channel images are refused instead of padded, since the writer is given no
            // channel count.
            if (image.ndim() != 3 || image.shape(2) != 4) throw py::value_error("an image has shape (height, width, 4)");
            const auto height = static_cast<int>(image.shape(0));
            const auto width = static_cast<int>(image.shape(1));
            if (!writePng(path, width, height, image.data(), RowOrder::TopDown)) {
                PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
                throw py::error_already_set();
            }
        },
        py::arg("path"), py::arg("image"), "Writes (height, width, 4) uint8 pixels, top row first, as a PNG file.");
    m.attr("VIEW_KEYS") = kInteractiveKeys;
    m.attr("ORBIT_FRAMES") = orbitFrameCount();
    m.def(
        "view",
        [](Points points, Cells tets, std::optional<Values> values, bool perCell, int width, int height,
           const std::string& viewName, bool cut, int cutAxis, float cutFraction, bool keepBelow, bool edges,
           float edgeWidth, std::optional<Table> table, bool nearest, std::array<float, 2> range) {
            // This local owns the arrays for the whole call. The views passed to
            // runInteractiveView borrow from it, and it is declared before the window, so it is
            // also destroyed after the window.
            MeshInput mesh = checkedMesh(std::move(points), std::move(tets), std::move(values), perCell);
            Vec3 direction;
            Vec3 up;
            namedDirection(viewName, direction, up);  // refused before any window opens
            if (cutAxis < 0 || cutAxis > 2) throw py::value_error("cut_axis is 0, 1 or 2");
            InteractiveOptions options;
            // The colours repeat the defaults of set_style, so a mesh looks alike here and in a
            // snapshot; a change to one set should be made to the other.
            options.style = makeStyle(edges, edgeWidth, {0.08f, 0.08f, 0.10f}, {0.78f, 0.80f, 0.84f},
                                      {0.1f, 0.1f, 0.1f, 1.0f}, std::move(table), nearest, range,
                                      {0.55f, 0.55f, 0.55f});
            options.view = viewName;
            options.cut = cut;
            options.cutAxis = cutAxis;
            options.cutFraction = cutFraction;
            options.keepBelow = keepBelow;
            // Opened after the arguments above have been checked, so a bad mesh, view name, cut
            // axis or colour table raises without a window flashing up.
            Window window(width, height, true);
            runInteractiveView(window, mesh.positions(), mesh.cellView(), mesh.source(), mesh.valueView(), options,
                               [](const std::string& line) {
                                   // py::print writes through Python's sys.stdout, and the flush
                                   // makes a line appear while the view is still running. It needs
                                   // the GIL, which this binding does not release.
                                   py::print(line, py::arg("flush") = true);
                               });
        },
        py::arg("points"), py::arg("tets"), py::kw_only(), py::arg("values") = py::none(), py::arg("per_cell") = false,
        py::arg("width") = Window::kDefaultWidth, py::arg("height") = Window::kDefaultHeight, py::arg("view") = "iso",
        py::arg("cut") = false, py::arg("cut_axis") = 0, py::arg("cut_fraction") = 0.5f, py::arg("keep_below") = true,
        py::arg("edges") = false, py::arg("edge_width") = 1.0f, py::arg("table") = py::none(),
        py::arg("nearest") = false, py::arg("range") = std::array<float, 2>{0.0f, 1.0f},
        "Shows the mesh in a window until it is closed.");
}

}  // namespace korvel::bindings
