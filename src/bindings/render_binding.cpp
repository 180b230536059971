// The korvel package's renderer: snapshots, frame-exact recordings and the interactive view,
// drawn by the same core as _pykorvel's windows.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/look.h"
#include "base/rules.h"
#include "bindings/input_arrays.h"
#include "bindings/mesh_arguments.h"
#include "bindings/owned_arrays.h"
#include "image/png_writer.h"
#include "mesh/surface.h"
#include "platform/hidden_context.h"
#include "render/interactive_view.h"
#include "render/scene_renderer.h"

namespace py = pybind11;

namespace korvel::bindings {

namespace {

using Table = Input<std::uint8_t>;

// A mesh and the values to colour it by, per point or per cell, checked once.
struct MeshInput : MeshArrays {
    std::optional<Values> values;
    bool perCell = false;

    ValueSource source() const {
        if (!values) return ValueSource::None;
        return perCell ? ValueSource::PerCell : ValueSource::PerPoint;
    }
    ArrayView<float> valueView() const {
        if (!values) return {};
        return {values->data(), static_cast<std::size_t>(values->size())};
    }
};

MeshInput checkedMeshInput(Points points, const py::object& tets, std::optional<Values> values,
                           bool perCell) {
    MeshInput mesh{checkedMesh(std::move(points), tets), std::nullopt, perCell};
    checkedValues(values, mesh, perCell);
    mesh.values = std::move(values);
    return mesh;
}

std::optional<std::vector<std::uint8_t>> tableBytes(const std::optional<Table>& table) {
    if (!table) return std::nullopt;
    if (table->ndim() != 2 || table->shape(1) != 3 || table->shape(0) < 1) {
        throw py::value_error("a colour table has shape (K, 3), K >= 1");
    }
    return std::vector<std::uint8_t>(table->data(), table->data() + table->size());
}

std::array<float, 3> array3(const Vec3& v) { return {v.x, v.y, v.z}; }

// A camera as a user gives it: a perspective of fovYDegrees (the default view angle when none),
// or orthographic with parallelScale mesh units from the frame's middle to its top edge.
View userView(std::array<float, 3> eye, std::array<float, 3> target, std::array<float, 3> up,
              std::optional<float> fovYDegrees, std::optional<float> parallelScale) {
    return checkedView(toVec3(eye), toVec3(target), toVec3(up), fovYDegrees.value_or(View{}.fovYDegrees),
                       parallelScale);
}

// (eye, target, up, fov_y_degrees, parallel_scale or None), as set_view takes it back.
py::tuple viewTuple(const View& view) {
    return py::make_tuple(array3(view.eye), array3(view.target), array3(view.up), view.fovYDegrees,
                          view.orthographic() ? py::cast(view.parallelScale) : py::none());
}

using Image = Input<std::uint8_t>;

void checkImage(const Image& image) {
    if (image.ndim() != 3 || image.shape(2) != 4)
        throw py::value_error("an image has shape (height, width, 4)");
}

OverlayImage overlayImage(const Image& image) {
    checkImage(image);
    OverlayImage overlay;
    overlay.height = static_cast<int>(image.shape(0));
    overlay.width = static_cast<int>(image.shape(1));
    overlay.rgba.assign(image.data(), image.data() + image.size());
    return overlay;
}

Projection projection(bool parallel) { return parallel ? Projection::Orthographic : Projection::Perspective; }

LayerStyle makeStyle(bool edges, float edgeWidth, std::array<float, 3> edgeColor,
                     std::array<float, 3> surfaceColor, std::optional<Table> table, bool nearest,
                     std::array<float, 2> range, std::array<float, 3> nanColor, float opacity, bool visible) {
    if (!(opacity > 0.0f && opacity <= 1.0f)) throw py::value_error("opacity lies in (0, 1]");
    LayerStyle style;
    style.edges = edges;
    style.edgeWidth = edgeWidth;
    style.edgeColor = toVec3(edgeColor);
    style.surfaceColor = toVec3(surfaceColor);
    if (auto bytes = tableBytes(table)) style.table = std::move(*bytes);
    style.tableNearest = nearest;
    style.range = range;
    style.nanColor = toVec3(nanColor);
    style.opacity = opacity;
    style.visible = visible;
    return style;
}

// The arrays one layer reads from: the scene keeps them alive for as long as it shows them.
using EdgeMasks = Input<std::uint8_t>;

struct LayerInput {
    std::optional<MeshInput> mesh;
    std::optional<EdgeMasks> edgeMasks;
    std::optional<Input<std::uint8_t>> keep;
};

TriangleSoup soupFrom(const Points& positions, const std::optional<Values>& values,
                      const std::optional<Input<std::uint32_t>>& cells) {
    if (positions.ndim() != 2 || positions.shape(1) != 3 || positions.shape(0) % 3 != 0) {
        throw py::value_error("triangle corners have shape (3T, 3)");
    }
    const auto corners = static_cast<std::size_t>(positions.shape(0));
    TriangleSoup soup;
    soup.positions.resize(corners);
    std::copy_n(positions.data(), corners * 3, &soup.positions[0][0]);
    if (values) {
        if (values->ndim() != 1 || static_cast<std::size_t>(values->shape(0)) != corners) {
            throw py::value_error("triangle values have one entry per corner: " + std::to_string(corners));
        }
        soup.values.assign(values->data(), values->data() + corners);
    }
    if (cells) {
        if (cells->ndim() != 1 || static_cast<std::size_t>(cells->shape(0)) != corners / 3) {
            throw py::value_error("triangle cells have one entry per triangle: " +
                                  std::to_string(corners / 3));
        }
        soup.cellOfTriangle.assign(cells->data(), cells->data() + corners / 3);
    }
    return soup;
}

// A layer's surface searched from these arrays while the scene is being made (see
// SurfaceSearch); the arrays stay with it for set_mesh to take.
class Search {
public:
    Search(Points points, const py::object& tets, std::optional<Input<std::uint8_t>> keep)
        : m_mesh(checkedMeshInput(std::move(points), tets, std::nullopt, false)), m_keep(std::move(keep)) {
        if (m_keep && (m_keep->ndim() != 1 || m_keep->shape(0) != m_mesh.cells.shape(0))) {
            throw py::value_error("a mask has one entry per cell: " + std::to_string(m_mesh.cells.shape(0)));
        }
        m_search = std::make_unique<SurfaceSearch>(m_mesh.positions(), m_mesh.cellView(),
                                                   m_keep ? m_keep->data() : nullptr);
    }

    py::object points() const { return m_mesh.points; }
    py::object cells() const { return m_mesh.cells; }
    py::object keep() const { return m_keep ? py::object(*m_keep) : py::none(); }
    SurfaceSearch& search() { return *m_search; }

private:
    MeshInput m_mesh;
    std::optional<Input<std::uint8_t>> m_keep;
    std::unique_ptr<SurfaceSearch> m_search;  // last: it reads the arrays above
};

// A scene of layers drawn offscreen in a hidden context of its own, at any size the driver allows.
class Scene {
public:
    Scene(int width, int height)
        : m_context(std::make_unique<HiddenContext>()),
          m_scene(std::make_unique<SceneRenderer>(m_context->context(), width, height)) {}

    std::size_t addLayer() {
        const auto guard = busy();
        m_inputs.emplace_back();
        return m_scene->addLayer();
    }

    Layer& layer(std::size_t index) { return m_scene->layer(index); }

    void setMesh(std::size_t index, Points points, const py::object& cells, std::optional<Values> values,
                 bool perCell, std::optional<EdgeMasks> edgeMasks, std::optional<Input<std::uint8_t>> keep,
                 bool frameWhatIsKept, Search* search) {
        const auto guard = busy();
        MeshInput mesh = checkedMeshInput(std::move(points), cells, std::move(values), perCell);
        ArrayView<std::uint8_t> masks;
        if (edgeMasks) {
            if (edgeMasks->ndim() != 1 || edgeMasks->shape(0) != mesh.cells.shape(0)) {
                throw py::value_error("an edge mask has one entry per cell: " +
                                      std::to_string(mesh.cells.shape(0)));
            }
            masks = {edgeMasks->data(), static_cast<std::size_t>(edgeMasks->shape(0))};
        }
        checkKeep(keep, mesh);
        try {
            m_scene->setLayerMesh(index, mesh.positions(), mesh.cellView(), mesh.source(), mesh.valueView(),
                                  masks, keep ? keep->data() : nullptr, frameWhatIsKept,
                                  search != nullptr ? &search->search() : nullptr);
        } catch (const std::invalid_argument& error) {
            throw py::value_error(error.what());
        }
        // The layer reads these arrays from now on.
        m_inputs[index].mesh = std::move(mesh);
        m_inputs[index].edgeMasks = std::move(edgeMasks);
    }

    // New values for the layer's mesh, its points and cells kept: only the colours change.
    void setValues(std::size_t index, std::optional<Values> values, bool perCell) {
        const auto guard = busy();
        Layer& target = layer(index);
        auto& mesh = m_inputs[index].mesh;
        if (!mesh) throw py::value_error("set_mesh() first");
        checkedValues(values, *mesh, perCell);
        MeshInput given{{mesh->points, mesh->cells}, std::move(values), perCell};
        target.setValues(given.source(), given.valueView());
        // The layer reads these values from now on.
        *mesh = std::move(given);
    }

    void setKeep(std::size_t index, std::optional<Input<std::uint8_t>> keep, bool frameWhatIsKept) {
        const auto guard = busy();
        Layer& target = layer(index);
        const auto& mesh = m_inputs[index].mesh;
        if (!mesh) throw py::value_error("set_mesh() first");
        checkKeep(keep, *mesh);
        target.setKeep(keep ? keep->data() : nullptr, frameWhatIsKept);
    }

    void setCut(std::size_t index, std::optional<std::array<float, 3>> origin,
                std::optional<std::array<float, 3>> normal, bool frameWhatIsKept) {
        const auto guard = busy();
        Layer& target = layer(index);
        if (!m_inputs[index].mesh) throw py::value_error("set_mesh() first");
        if (!origin || !normal) {
            target.setKeep(nullptr, frameWhatIsKept);
        } else {
            target.setCut(toVec3(*origin), toVec3(*normal), frameWhatIsKept);
        }
    }

    void setTriangles(std::size_t index, const Points& positions, const std::optional<Values>& values,
                      const std::optional<Input<std::uint32_t>>& cells) {
        const auto guard = busy();
        Layer& target = layer(index);
        target.setTriangles(soupFrom(positions, values, cells));
        m_inputs[index] = LayerInput();
    }

    // (faces (F, 3) int32, cells (F,) uint32, edge flags (F,) uint8 or None), or None for a
    // layer of triangles: copies, so that they outlive the layer's next change.
    py::object surface(std::size_t index) {
        const auto guard = busy();
        Layer& target = layer(index);
        const Surface* shown = target.shownSurface();
        if (shown == nullptr) return py::none();
        const auto faces = static_cast<py::ssize_t>(shown->faces.size());
        py::object corners = ownedArray<std::int32_t>(std::vector<std::array<std::int32_t, 3>>(shown->faces),
                                                      {faces, py::ssize_t{3}});
        py::object cells = ownedArray<std::uint32_t>(std::vector<std::uint32_t>(shown->cellOfFace), {faces});
        std::vector<std::uint8_t> flags = target.shownEdgeFlags();
        py::object edges = py::none();
        if (!flags.empty()) edges = ownedArray<std::uint8_t>(std::move(flags), {faces});
        return py::make_tuple(corners, cells, edges);
    }

    void look(std::array<float, 3> direction, std::array<float, 3> up, bool parallel) {
        const auto guard = busy();
        fit(toVec3(direction), toVec3(up), parallel);
    }

    void lookNamed(const std::string& name, bool parallel) {
        const auto guard = busy();
        Vec3 direction;
        Vec3 up;
        namedDirection(name, direction, up);
        fit(direction, up, parallel);
    }

    void lookFrom(float azimuth, float elevation, bool parallel) {
        const auto guard = busy();
        fit(azimuthElevation(azimuth, elevation), Vec3(0.0f, 0.0f, 1.0f), parallel);
    }

    void orbit(std::array<float, 3> axis, double t, bool parallel) {
        const auto guard = busy();
        checkOrbit(toVec3(axis), 1.0f);
        m_scene->setView(orbitView(m_scene->centre(), m_scene->radius(), toVec3(axis), t, m_scene->aspect(),
                                   kFrameMargin, projection(parallel)));
    }

    void orbitFromView(double t, const View& start) {
        const auto guard = busy();
        m_scene->setView(orbitFrom(start, t));
    }

    // A camera placed by hand (a turntable's, a page's, a saved one): the eye, the point it looks
    // at, the up direction, the vertical field of view in degrees (the current one when none) and,
    // for an orthographic camera, its parallel scale.
    void setView(std::array<float, 3> eye, std::array<float, 3> target, std::array<float, 3> up,
                 std::optional<float> fovYDegrees, std::optional<float> parallelScale) {
        const auto guard = busy();
        m_scene->setView(
            userView(eye, target, up, fovYDegrees.value_or(m_scene->view().fovYDegrees), parallelScale));
    }

    py::tuple view() {
        const auto guard = busy();
        return viewTuple(m_scene->view());
    }

    void zoom(float factor) {
        const auto guard = busy();
        m_scene->setView(zoomed(m_scene->view(), factor));
    }

    py::object pick(int x, int y) {
        const auto guard = busy();
        const auto picked = m_scene->pick(x, y);
        if (!picked) return py::none();
        return py::make_tuple(picked->layer, picked->cell,
                              std::array<float, 3>{picked->point.x, picked->point.y, picked->point.z},
                              picked->triangle);
    }

    py::tuple framing() {
        const auto guard = busy();
        const Vec3 c = m_scene->centre();
        return py::make_tuple(std::array<float, 3>{c.x, c.y, c.z}, m_scene->radius());
    }

    // The frame is drawn without the interpreter's lock, so that other Python threads (one
    // reading the next step of a series, say) run meanwhile; calls on the scene from them wait.
    py::array_t<std::uint8_t> render() {
        py::array_t<std::uint8_t> image({m_scene->height(), m_scene->width(), 4});
        std::uint8_t* const pixels = image.mutable_data();
        {
            const py::gil_scoped_release free;
            const auto guard = busy();
            m_scene->render();
            m_scene->readPixels(pixels);
        }
        return image;
    }

    void writePng(const std::string& path, const PngText& text) {
        checkPngText(text);
        bool written = false;
        int error = 0;
        {
            const py::gil_scoped_release free;
            const auto guard = busy();
            m_scene->render();
            written = m_scene->writePng(path, text);
            error = errno;
        }
        if (!written) {
            errno = error;
            PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
            throw py::error_already_set();
        }
    }

    // Draws the frame and hands it to a worker that writes it while the next one is drawn. A
    // frame that could not be written is reported by the next call, or by finish().
    void writePngInBackground(const std::string& path, PngText text) {
        checkPngText(text);
        bool previousWritten = true;
        int error = 0;
        {
            const py::gil_scoped_release free;
            const auto guard = busy();
            m_scene->render();
            previousWritten = m_scene->writePngInBackground(path, std::move(text));
            error = errno;
        }
        if (!previousWritten) {
            errno = error;
            failed(m_lastPath);
        }
        m_lastPath = path;
    }

    void finish() {
        const auto guard = busy();
        if (!m_scene->finishWriting()) failed(m_lastPath);
    }

    SceneRenderer& scene() { return *m_scene; }

    // Held by every call while it uses the scene: a frame drawn without the interpreter's lock
    // is never met by another thread's call half way.
    std::unique_lock<std::mutex> busy() { return std::unique_lock<std::mutex>(m_busy); }

private:
    [[noreturn]] static void failed(const std::string& path) {
        errno = errno != 0 ? errno : EIO;
        PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
        throw py::error_already_set();
    }

    void fit(const Vec3& direction, const Vec3& up, bool parallel) {
        m_scene->setView(fitView(m_scene->framingPoints(), direction, up, m_scene->aspect(), kFrameMargin,
                                 projection(parallel)));
    }

    std::mutex m_busy;

    static void checkKeep(const std::optional<Input<std::uint8_t>>& keep, const MeshInput& mesh) {
        if (keep && (keep->ndim() != 1 || keep->shape(0) != mesh.cells.shape(0))) {
            throw py::value_error("a mask has one entry per cell: " + std::to_string(mesh.cells.shape(0)));
        }
    }

    std::string m_lastPath;
    std::unique_ptr<HiddenContext> m_context;
    std::unique_ptr<SceneRenderer> m_scene;
    std::vector<LayerInput> m_inputs;
};

}  // namespace

using Mask = Input<std::uint8_t>;
using TriangleCells = Input<std::uint32_t>;

std::array<float, 3> rgb(const std::array<float, 3>& v) { return v; }

void defineRender(py::module_& m) {
    py::class_<Search>(
        m, "SurfaceSearch",
        "The surface of these cells (those keep keeps, when given) searched on a helper thread "
        "from now on, for Scene.set_mesh(..., search=) to take with the same arrays.")
        .def(py::init<Points, const py::object&, std::optional<Input<std::uint8_t>>>(), py::arg("points"),
             py::arg("tets"), py::kw_only(), py::arg("keep") = py::none())
        .def_property_readonly("points", &Search::points, "The points searched, as set_mesh is to get them.")
        .def_property_readonly("tets", &Search::cells, "The cells searched, as set_mesh is to get them.")
        .def_property_readonly("keep", &Search::keep, "The mask searched under, or None.");
    py::class_<Scene>(m, "Scene", "A scene of layers drawn offscreen, at any size the driver allows.")
        .def(py::init<int, int>(), py::arg("width"), py::arg("height"))
        .def("add_layer", &Scene::addLayer, "A new, empty layer; returns its index.")
        .def("set_mesh", &Scene::setMesh, py::arg("layer"), py::arg("points"), py::arg("tets"), py::kw_only(),
             py::arg("values") = py::none(), py::arg("per_cell") = false, py::arg("edge_mask") = py::none(),
             py::arg("keep") = py::none(), py::arg("frame_kept") = true, py::arg("search") = py::none(),
             "The layer shows these cells, coloured by values per point or per cell: whole, or only those "
             "with a non-zero entry in keep (uint8 per cell; framed as set_keep says), without finding the "
             "whole mesh's surface; edge_mask (uint8 per cell, bit e for the corner pair EDGE_PAIRS[e]) "
             "keeps only the edges of the user's own cells. search: a SurfaceSearch of these very arrays "
             "and mask, whose surface is taken.")
        .def("set_values", &Scene::setValues, py::arg("layer"), py::arg("values") = py::none(), py::kw_only(),
             py::arg("per_cell") = false,
             "New values (per point or per cell; None: the plain surface colour) for the cells set_mesh "
             "gave, which stay: the surface, what a cut or mask keeps and the framing are not found "
             "again.")
        .def(
            "warm_up",
            [](Scene& scene, bool seeThrough) {
                const auto guard = scene.busy();
                scene.scene().warmUp(seeThrough);
            },
            py::kw_only(), py::arg("see_through") = false,
            "Readies the driver for this scene's frames with a small frame of its own (the first frame "
            "would do it otherwise), while surface searches go on; see_through: for see-through layers "
            "too.")
        .def("set_keep", &Scene::setKeep, py::arg("layer"), py::arg("keep"), py::kw_only(),
             py::arg("frame_kept") = true,
             "Shows only the cells with a non-zero entry (uint8 per cell); None: all. Views are fitted to "
             "what "
             "is kept, or with frame_kept=False to the whole mesh.")
        .def("set_cut", &Scene::setCut, py::arg("layer"), py::arg("origin") = py::none(),
             py::arg("normal") = py::none(), py::kw_only(), py::arg("frame_kept") = true,
             "Keeps the cells with a corner below the plane through origin with this normal; none: all.")
        .def(
            "set_triangles", &Scene::setTriangles, py::arg("layer"), py::arg("positions"),
            py::arg("values") = py::none(), py::arg("cells") = py::none(),
            "The layer shows these triangles: (3T, 3) corners, values per corner, the cell of each triangle.")
        .def("layer_surface", &Scene::surface, py::arg("layer"),
             "The surface drawn of a layer's cells, as (faces (F, 3) int32 point indices wound outward, the "
             "cell of each face (F,) uint32, the edges drawn on each face (F,) uint8, bit k for the edge "
             "opposite corner k, or None when all are), or None for a layer of triangles.")
        .def(
            "set_style",
            [](Scene& self, std::size_t layer, bool edges, float edgeWidth, std::array<float, 3> edgeColor,
               std::array<float, 3> surfaceColor, std::optional<Table> table, bool nearest,
               std::array<float, 2> range, std::array<float, 3> nanColor, float opacity, bool visible) {
                const auto guard = self.busy();
                Layer& target = self.layer(layer);
                target.setStyle(makeStyle(edges, edgeWidth, edgeColor, surfaceColor, std::move(table),
                                          nearest, range, nanColor, opacity, visible));
            },
            py::arg("layer"), py::kw_only(), py::arg("edges") = false,
            py::arg("edge_width") = look::kEdgeWidth, py::arg("edge_color") = look::kEdgeColor,
            py::arg("surface_color") = look::kSurfaceColor, py::arg("table") = py::none(),
            py::arg("nearest") = false, py::arg("range") = std::array<float, 2>{0.0f, 1.0f},
            py::arg("nan_color") = look::kNanColor, py::arg("opacity") = 1.0f, py::arg("visible") = true)
        .def(
            "set_background",
            [](Scene& self, std::array<float, 4> rgba) {
                const auto guard = self.busy();
                self.scene().setBackground(rgba);
            },
            py::arg("rgba"))
        .def("look", &Scene::look, py::arg("direction"), py::arg("up"), py::kw_only(),
             py::arg("parallel") = false,
             "Looks from direction (towards the eye), fitted to the frame; parallel: orthographic.")
        .def("look_named", &Scene::lookNamed, py::arg("name"), py::kw_only(), py::arg("parallel") = false,
             "Looks from +x, -x, +y, -y, +z, -z or iso; parallel: orthographic.")
        .def(
            "look_from", &Scene::lookFrom, py::arg("azimuth"), py::arg("elevation"), py::kw_only(),
            py::arg("parallel") = false,
            "Looks from an azimuth about z (degrees, 0 from +x) and an elevation above the xy plane, fitted; "
            "parallel: orthographic.")
        .def("orbit", &Scene::orbit, py::arg("axis"), py::arg("t"), py::kw_only(),
             py::arg("parallel") = false,
             "Places the camera on the recording's orbit at t seconds; parallel: orthographic.")
        .def(
            "orbit_from",
            [](Scene& self, double t, std::array<float, 3> eye, std::array<float, 3> target,
               std::array<float, 3> up, std::optional<float> fovYDegrees,
               std::optional<float> parallelScale) {
                self.orbitFromView(t, userView(eye, target, up, fovYDegrees, parallelScale));
            },
            py::arg("t"), py::arg("eye"), py::arg("target"), py::arg("up"),
            py::arg("fov_y_degrees") = py::none(), py::arg("parallel_scale") = py::none(),
            "Places the camera t seconds into the orbit that starts at the camera given as set_view takes "
            "it: "
            "about its up direction through its target, at its distance, with its lens.")
        .def("set_view", &Scene::setView, py::arg("eye"), py::arg("target"), py::arg("up"),
             py::arg("fov_y_degrees") = py::none(), py::arg("parallel_scale") = py::none(),
             "Places the camera: eye, the point looked at, up, vertical view angle (the current one when "
             "none), and a parallel scale (mesh units from the frame's middle to its top edge) for an "
             "orthographic camera, or none for a perspective.")
        .def_property_readonly(
            "view", &Scene::view,
            "(eye, target, up, vertical view angle in degrees, parallel scale or None for a "
            "perspective)")
        .def("zoom", &Scene::zoom, py::arg("factor"),
             "Magnifies the view factor times about its middle: a narrower view angle or a smaller parallel "
             "scale.")
        .def_property_readonly("framing", &Scene::framing,
                               "(centre, radius) of the sphere around what the visible layers show")
        .def("pick", &Scene::pick, py::arg("x"), py::arg("y"),
             "What pixel (x, y), from the top left, shows of the opaque visible layers: (layer, cell or -1, "
             "point hit, triangle), or None for the background.")
        .def("render", &Scene::render, "Draws the frame: (height, width, 4) uint8, top row first.")
        .def("write_png", &Scene::writePng, py::arg("path"), py::kw_only(), py::arg("text") = PngText{},
             "Draws the frame and writes it as a PNG file, with text: (keyword, value) pairs of ASCII.")
        .def("write_png_in_background", &Scene::writePngInBackground, py::arg("path"), py::kw_only(),
             py::arg("text") = PngText{},
             "Draws the frame and writes it as a PNG file on a worker, while the next frame is drawn; "
             "OSError for a frame that could not be written comes from the next call or from finish().")
        .def("finish", &Scene::finish, "Waits for the frames being written; OSError if the last one failed.")
        .def_property_readonly("layers",
                               [](Scene& self) {
                                   const auto guard = self.busy();
                                   return self.scene().layerCount();
                               })
        .def_property_readonly("triangles", [](Scene& self) {
            const auto guard = self.busy();
            return self.scene().triangleCount();
        });

    m.def(
        "write_png",
        [](const std::string& path, Image image, const PngText& text) {
            checkImage(image);
            checkPngText(text);
            const auto height = static_cast<int>(image.shape(0));
            const auto width = static_cast<int>(image.shape(1));
            bool written = false;
            int error = 0;
            {
                // The pixels are only read, and the array is held by this call: other Python
                // threads (the next frame's drawing) run while it is encoded and written.
                const py::gil_scoped_release free;
                written = writePng(path, width, height, image.data(), RowOrder::TopDown, text);
                error = errno;
            }
            if (!written) {
                errno = error;
                PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
                throw py::error_already_set();
            }
        },
        py::arg("path"), py::arg("image"), py::kw_only(), py::arg("text") = PngText{},
        "Writes (height, width, 4) uint8 pixels, top row first, as a PNG file, with text: (keyword, value) "
        "pairs of ASCII.");
    m.def(
        "encode_png",
        [](Image image, const PngText& text) {
            checkImage(image);
            checkPngText(text);
            std::vector<std::uint8_t> png;
            {
                const py::gil_scoped_release free;
                png = encodePng(static_cast<int>(image.shape(1)), static_cast<int>(image.shape(0)),
                                image.data(), RowOrder::TopDown, text);
            }
            if (png.empty()) throw std::runtime_error("the image could not be encoded as a PNG");
            return py::bytes(reinterpret_cast<const char*>(png.data()), png.size());
        },
        py::arg("image"), py::kw_only(), py::arg("text") = PngText{},
        "The bytes of a PNG file of (height, width, 4) uint8 pixels, top row first, with text as "
        "write_png's.");
    m.def(
        "check_view",
        [](std::array<float, 3> eye, std::array<float, 3> target, std::array<float, 3> up,
           std::optional<float> fovYDegrees,
           std::optional<float> parallelScale) { userView(eye, target, up, fovYDegrees, parallelScale); },
        py::arg("eye"), py::arg("target"), py::arg("up"), py::arg("fov_y_degrees") = py::none(),
        py::arg("parallel_scale") = py::none(), "ValueError unless set_view would take this camera.");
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
            return py::make_tuple(cut.axis, cut.keepBelow, cut.fraction);
        },
        py::arg("text"), "(axis, keeps the side below, fraction of the box) of a cut such as x<0.3.");
    m.def(
        "cut_plane",
        [](int axis, bool keepBelow, float fraction, std::array<float, 3> low, std::array<float, 3> high) {
            Vec3 origin;
            Vec3 normal;
            axisCutPlane({axis, keepBelow, fraction}, BoundingBox{toVec3(low), toVec3(high)}, origin, normal);
            return py::make_tuple(std::array<float, 3>{origin.x, origin.y, origin.z},
                                  std::array<float, 3>{normal.x, normal.y, normal.z});
        },
        py::arg("axis"), py::arg("keep_below"), py::arg("fraction"), py::arg("low"), py::arg("high"),
        "(origin, normal) of such a cut through the box from low to high.");
    m.def(
        "view",
        [](py::list layers, int width, int height, const std::string& viewName, bool cut, int cutAxis,
           float cutFraction, bool keepBelow, std::optional<py::function> onPick,
           std::optional<py::function> onCamera,
           const std::vector<std::tuple<std::size_t, std::int64_t, std::array<float, 3>, float>>& worst,
           std::optional<Image> colorbar, std::optional<py::function> onStatus, const py::list& slices) {
            // Each layer: (points, tets, values, per_cell, keep, triangles, triangle_values, style dict,
            // edge masks).
            std::vector<LayerSource> sources;
            std::vector<py::object> held;  // the arrays the window reads, alive until it closes
            for (py::handle item : layers) {
                const py::tuple layer = py::reinterpret_borrow<py::tuple>(item);
                if (layer.size() != 9) throw py::value_error("a layer is described by 9 entries");
                LayerSource source;
                const py::dict style = layer[7].cast<py::dict>();
                source.style = makeStyle(
                    style["edges"].cast<bool>(), style["edge_width"].cast<float>(),
                    style["edge_color"].cast<std::array<float, 3>>(),
                    style["surface_color"].cast<std::array<float, 3>>(),
                    style["table"].cast<std::optional<Table>>(), style["nearest"].cast<bool>(),
                    style["range"].cast<std::array<float, 2>>(),
                    style["nan_color"].cast<std::array<float, 3>>(), style["opacity"].cast<float>(), true);
                if (!layer[0].is_none()) {
                    auto values = layer[2].cast<std::optional<Values>>();
                    MeshInput mesh = checkedMeshInput(layer[0].cast<Points>(),
                                                      py::reinterpret_borrow<py::object>(layer[1]),
                                                      std::move(values), layer[3].cast<bool>());
                    source.positions = mesh.positions();
                    source.cells = mesh.cellView();
                    source.source = mesh.source();
                    source.values = mesh.valueView();
                    held.push_back(mesh.points);
                    held.push_back(mesh.cells);
                    if (mesh.values) held.push_back(*mesh.values);
                    if (!layer[4].is_none()) {
                        const auto keep = layer[4].cast<Mask>();
                        if (keep.ndim() != 1 || keep.shape(0) != mesh.cells.shape(0)) {
                            throw py::value_error("a mask has one entry per cell");
                        }
                        source.keep.assign(keep.data(), keep.data() + keep.size());
                    }
                    if (!layer[8].is_none()) {
                        const auto masks = layer[8].cast<EdgeMasks>();
                        if (masks.ndim() != 1 || masks.shape(0) != mesh.cells.shape(0)) {
                            throw py::value_error("an edge mask has one entry per cell");
                        }
                        source.edgeMasks = {masks.data(), static_cast<std::size_t>(masks.shape(0))};
                        held.push_back(masks);
                    }
                } else {
                    source.soup = soupFrom(layer[5].cast<Points>(), layer[6].cast<std::optional<Values>>(),
                                           std::nullopt);
                }
                sources.push_back(std::move(source));
            }
            // Each: (layer, points, tets, values, per_cell, [(origin, normal), ...]).
            for (py::handle item : slices) {
                const py::tuple entry = py::reinterpret_borrow<py::tuple>(item);
                if (entry.size() != 6) throw py::value_error("slices are described by 6 entries");
                const auto index = entry[0].cast<std::size_t>();
                if (index >= sources.size() || sources[index].cells.size != 0)
                    throw py::value_error("slices belong to a layer of triangles in the scene");
                const auto perCell = entry[4].cast<bool>();
                MeshInput mesh =
                    checkedMeshInput(entry[1].cast<Points>(), py::reinterpret_borrow<py::object>(entry[2]),
                                     entry[3].cast<std::optional<Values>>(), perCell);
                MovableSlices moving;
                moving.positions = mesh.positions();
                moving.cells = mesh.cellView();
                moving.field = FieldValues{mesh.valueView(), perCell};
                for (const auto& [origin, normal] :
                     entry[5].cast<std::vector<std::pair<std::array<float, 3>, std::array<float, 3>>>>()) {
                    const float length = glm::length(toVec3(normal));
                    if (!(std::isfinite(length) && length > 0.0f) ||
                        !std::isfinite(glm::dot(toVec3(origin), Vec3(1.0f))))
                        throw py::value_error(
                            "a slice's plane must be finite, with a normal that is not zero");
                    moving.planes.push_back({toVec3(origin), toVec3(normal)});
                }
                held.push_back(mesh.points);
                held.push_back(mesh.cells);
                if (mesh.values) held.push_back(*mesh.values);
                sources[index].slices = std::move(moving);
            }
            Vec3 direction;
            Vec3 up;
            namedDirection(viewName, direction, up);  // refused before any window opens
            if (cutAxis < 0 || cutAxis > 2) throw py::value_error("cut_axis is 0, 1 or 2");
            checkWindowSize(width, height);
            InteractiveOptions options;
            options.view = viewName;
            options.state.cut = cut;
            options.state.cutAxis = cutAxis;
            options.state.cutFraction = cutFraction;
            options.state.keepBelow = keepBelow;
            for (const auto& [layer, cell, centre, radius] : worst) {
                if (layer >= sources.size())
                    throw py::value_error("a worst cell's layer is not in the scene");
                if (!std::isfinite(radius) || radius < 0.0f)
                    throw py::value_error("a worst cell's radius is finite and not negative");
                options.worst.push_back({layer, cell, toVec3(centre), radius});
            }
            if (onCamera)
                options.onCameraKey = [&onCamera](const View& view) { (*onCamera)(viewTuple(view)); };
            if (colorbar) options.colorbar = overlayImage(*colorbar);
            if (onStatus) {
                options.statusImage = [&onStatus](const std::string& text) {
                    const py::object image = (*onStatus)(text);
                    return image.is_none() ? OverlayImage{} : overlayImage(image.cast<Image>());
                };
            }
            PickListener picked;
            if (onPick) {
                picked = [&onPick](std::size_t layer, std::int64_t cell, const Vec3& point, bool points) {
                    (*onPick)(layer, cell, std::array<float, 3>{point.x, point.y, point.z}, points);
                };
            }
            runInteractiveView(
                width, height, sources, options,
                [](const std::string& line) { py::print(line, py::arg("flush") = true); }, picked);
        },
        py::arg("layers"), py::kw_only(), py::arg("width") = look::kDefaultWidth,
        py::arg("height") = look::kDefaultHeight, py::arg("view") = "iso", py::arg("cut") = false,
        py::arg("cut_axis") = 0, py::arg("cut_fraction") = 0.5f, py::arg("keep_below") = true,
        py::arg("on_pick") = py::none(), py::arg("on_camera") = py::none(),
        py::arg("worst") = std::vector<std::tuple<std::size_t, std::int64_t, std::array<float, 3>, float>>{},
        py::arg("colorbar") = py::none(), py::arg("on_status") = py::none(), py::arg("slices") = py::list(),
        "Shows the layers in a window until it is closed; on_pick(layer, cell, point, points) hears each "
        "click on a cell; on_camera(view) hears the camera, as Scene.view gives it, whenever V is pressed; "
        "Tab centres each (layer, cell, centre, radius) of worst in turn and hands it to on_pick. colorbar: "
        "(height, width, 4) uint8 shown at the window's right edge; on_status(text) gives the status line's "
        "picture (the same, or None) for the cut's text, at the start and whenever it changes. - and = move "
        "the planes of each (layer, points, tets, values, per_cell, planes) of slices and cut them again.");
}

}  // namespace korvel::bindings
