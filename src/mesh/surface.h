#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

#include "base/geometry_types.h"

namespace korvel {

// What can be seen of a set of tetrahedra from outside it: every face that belongs to one of
// the chosen cells only, wound counter-clockwise as seen from outside (away from its cell's
// fourth corner), with the cell it belongs to. Cells with the same four corners count once;
// a face shared by three or more chosen cells is not inside anything and is kept, once per
// cell, and so is a face of two cells on the same side of it (a fold), once. Whatever the
// cells' orientation or the mesh's shape, nothing is refused.
//
// Whether the faces turned away from the eye may be culled: only when every face between two
// chosen cells has them on its two sides. Where both lie on the same side, the mesh folds over
// itself (a tangled or inverted region, whatever the order its cells' corners are listed in):
// the outside faces of the turned cells are wound towards the inside, and culling them would
// open holes where the mesh is closed. A flat cell or a corner that is not finite leaves the
// side untold. Such a surface is drawn from both sides, and then covers every point of the
// cells that can be seen from outside them.
struct Surface {
    std::vector<std::array<std::int32_t, 3>> faces;  // point indices, outward winding
    std::vector<std::uint32_t> cellOfFace;           // the cell each face came from
    bool backFacesHidden = true;
};

// The pieces' faces one after another, in the pieces' order (the pieces are emptied); back faces
// are hidden where every piece hides them.
Surface joinSurfaces(std::vector<Surface>& pieces);

// Faces meet where their corners are at the same places (see coincidentPoints), so cells with
// points of their own have the surface of the cells they make together; the faces keep the
// corners of the cell they come from.
// `keep`, when given, has one entry per cell: the cells with a non-zero entry are the set
// (a cut keeps the cells on one side); otherwise all cells are. Indices must be in range.
// Big meshes are searched on two threads.
Surface extractSurface(ArrayView<Position> positions, ArrayView<Cell> cells,
                       const std::uint8_t* keep = nullptr);

// The faces a surface is found from are filed a block of corners at a time (12 bytes a face),
// blocks of 2^k consecutive corners that hold about this many faces on average (a block where
// the numbering crowds more is filed whole), each block visiting only its own cells (listed in
// the same pass that counts the faces): two passes over the cells in all, whatever the chunk.
// The surface is the same whatever the chunk; tests pass a small one to cross many blocks.
constexpr std::size_t kSurfaceFaceChunk = std::size_t{1} << 20;
// From this many cells on, the search is shared between two threads.
constexpr std::size_t kSurfaceCellsPerThread = 50000;
Surface extractSurface(ArrayView<Position> positions, ArrayView<Cell> cells, const std::uint8_t* keep,
                       std::size_t faceChunk);

// A search whose result is no longer wanted stops early: `stop`, when set, throws SearchStopped
// within a few milliseconds.
struct SearchStopped : std::exception {
    const char* what() const noexcept override { return "the surface search was stopped"; }
};
Surface extractSurface(ArrayView<Position> positions, ArrayView<Cell> cells, const std::uint8_t* keep,
                       std::size_t faceChunk, const std::atomic<bool>* stop);

// The same search with the points' places already found (`welded`: coincidentPoints(positions)),
// for one mesh's cells under one mask after another: only the kept cells are visited, so a
// small selection of a big mesh costs little more than its own cells.
Surface extractSurface(ArrayView<Position> positions, ArrayView<Cell> cells, const std::uint8_t* keep,
                       const std::vector<std::int32_t>& welded);

// For each point, the first point at exactly the same place (-0 and 0 alike; NaN is never at a
// place), or nothing when every point has a place of its own.
std::vector<std::int32_t> coincidentPoints(ArrayView<Position> positions);

// The cells a plane keeps: every cell with at least one corner strictly on the side the
// normal points away from (dot(normal, p - origin) < 0). Cells the plane passes through are
// kept whole, so a cut shows the cells it meets as they are. One entry per cell, 1 to keep.
std::vector<std::uint8_t> cellsBelowPlane(ArrayView<Position> positions, ArrayView<Cell> cells,
                                          const Vec3& origin, const Vec3& normal);

}  // namespace korvel
