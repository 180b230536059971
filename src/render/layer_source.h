#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "base/geometry_types.h"
#include "gl/surface_buffer.h"
#include "mesh/level_sets.h"
#include "mesh/triangle_soup.h"
#include "render/scene_renderer.h"

namespace korvel {

// An array a source reads in place, with whatever keeps its memory alive: a vector of its own
// (HeldArray(std::vector)), the caller's array behind a handle, or nothing when the caller
// keeps the memory alive itself. Copies share the memory.
template <class T>
struct HeldArray {
    ArrayView<T> view;
    std::shared_ptr<const void> owner;

    HeldArray() = default;
    HeldArray(ArrayView<T> data, std::shared_ptr<const void> keepsAlive)
        : view(data), owner(std::move(keepsAlive)) {}
    explicit HeldArray(std::vector<T> values) {
        auto held = std::make_shared<const std::vector<T>>(std::move(values));
        view = ArrayView<T>(*held);
        owner = std::move(held);
    }

    std::size_t size() const { return view.size; }
    bool empty() const { return view.size == 0; }
    const T* data() const { return view.data; }
};

// The surface of a mesh's cells: all of them, or those `keep` keeps, coloured by values per
// point or per cell. Cell indices must lie in range (checkCellIndices): the arrays' owner
// checks them once, with the caller's own index type.
struct MeshCells {
    HeldArray<Position> positions;
    HeldArray<Cell> cells;
    ValueSource valueSource = ValueSource::None;
    HeldArray<float> values;  // one per point or per cell, as valueSource says
    // One per cell, bit e for the corner pair kTetEdges[e] (mesh/edge_flags.h): the edges of
    // the user's own cells, which are all that is drawn of split hexahedra, wedges and
    // pyramids. Empty: every edge.
    HeldArray<std::uint8_t> edgeMasks;
    HeldArray<std::uint8_t> keep;  // one per cell, non-zero for a cell shown; empty: all
    // Where the cells are pieces of split wedges, hexahedra and pyramids (mesh/split_surface.h):
    // the surface is then found from those cells' own faces. Empty: tetrahedra alone.
    std::vector<SplitBlock> splitBlocks;
};

// Triangles ready to draw (slices, level surfaces, arrows, shrunk cells): three corners a
// triangle, a value per corner or none, and the cell each came from or none.
struct Triangles {
    HeldArray<Vec3> corners;
    HeldArray<float> values;
    HeldArray<std::uint32_t> cells;
    // One per triangle, bit k set where the side opposite corner k is an edge to draw (curved
    // cells' faces); empty: every side.
    HeldArray<std::uint8_t> edgeFlags;
    // Every triangle faces out of a closed body of cells (TriangleSoup::outward).
    bool outward = false;

    TriangleSoup soup() const;
};

// Planes through a mesh, shown as `shown` (the planes cut as they start) until a window's keys
// move them and cut the mesh again, its field carried onto the cut.
struct Slices {
    Triangles shown;
    HeldArray<Position> positions;
    HeldArray<Cell> cells;
    HeldArray<float> values;  // one per point, or per cell with perCell; empty: no values
    bool perCell = false;
    std::vector<std::array<Vec3, 2>> planes;  // a point on each and its normal

    FieldValues field() const { return {values.view, perCell}; }
};

// A field in a mesh's cells (values per point or per cell, the cells `keep` keeps) seen as
// coloured, see-through matter through the whole volume (render/volume_renderer.h).
struct FieldVolume {
    MeshCells cells;
    VolumeLook look;
};

// What one layer shows, whatever draws it: a picture's scene, a recording's, or a window. Each
// kind is checked once, here, when the source is made: std::invalid_argument naming the array
// that does not fit, and nothing is made. A new kind of layer is a new alternative of Kind,
// checked by its own constructor and shown by showSource.
class LayerSource {
public:
    using Kind = std::variant<MeshCells, Triangles, Slices, FieldVolume>;

    explicit LayerSource(MeshCells cells);
    explicit LayerSource(FieldVolume volume);
    explicit LayerSource(Triangles triangles);
    explicit LayerSource(Slices slices);

    const Kind& kind() const { return m_kind; }
    template <class T>
    const T* as() const {
        return std::get_if<T>(&m_kind);
    }

private:
    Kind m_kind;
};

// A layer as described before it is drawn: what it shows and how.
struct SceneLayer {
    LayerSource source;
    LayerStyle style;
};

// std::invalid_argument unless a layer can take this style: an opacity in (0, 1], a colour
// table of whole RGB triples.
void checkStyle(const LayerStyle& style);

// Layer `index` of the renderer shows the source; a mesh's cells are framed as
// Layer::setKeep says, with the surface `search` found when given (of the same arrays and
// mask, or std::invalid_argument). The renderer reads a mesh's arrays from then on: they must
// outlive the layer or what it shows next. Triangles are copied to the GPU.
void showSource(SceneRenderer& renderer, std::size_t index, const LayerSource& source,
                bool frameWhatIsKept = true, SurfaceSearch* search = nullptr);

// The surface of a source's cells, searched on a helper thread from the moment the source is
// known (see SurfaceSearch), for showSource of that source to take. Holds the source, so that
// the arrays searched live as long as the search.
class SourceSearch {
public:
    // std::invalid_argument for a source that is not of a mesh's cells.
    explicit SourceSearch(const LayerSource& source);
    SourceSearch(const SourceSearch&) = delete;
    SourceSearch& operator=(const SourceSearch&) = delete;

    const MeshCells& cells() const { return m_cells; }
    SurfaceSearch& search() { return *m_search; }

private:
    MeshCells m_cells;
    std::unique_ptr<SurfaceSearch> m_search;  // last: it reads the arrays above
};

}  // namespace korvel
