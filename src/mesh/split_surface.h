#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/geometry_types.h"
#include "mesh/cell_split.h"
#include "mesh/surface.h"

namespace korvel {

// Where the tetrahedra of split cells lie among a mesh's tetrahedra (mesh/cell_split.h): piece k
// of cell i of the block is row firstRow + k * count + i (a wedge's or hexahedron's apex is the
// one corner its pieces on two opposite faces share, whatever the points' numbering). Rows in
// no block are tetrahedra of their own.
struct SplitBlock {
    SplitKind kind;
    std::size_t firstRow;
    std::size_t count;
};

// The surface extractSurface finds for these tetrahedra under `keep` with these `welded` places
// (the same faces, in the same order, wound alike, with the same tetrahedra), found from far
// fewer faces: a split wedge or hexahedron offers only its pieces' bases (its own faces'
// triangles), the faces about its apex being inside it when its pieces all turn the same way
// about it. Nothing when the answer could differ: a cell kept in part, a cell whose corners
// repeat or whose pieces fold or are flat, an apex at the place of another point, a face
// met other than once from each side by two tetrahedra (a fold, three cells on a face), a
// block that does not fit the tetrahedra. The caller then searches the tetrahedra.
// The faces are filed in blocks of places that hold about `faceChunk` faces each (see
// kSurfaceFaceChunk); the answer is the same whatever the chunk.
std::optional<Surface> splitCellSurface(ArrayView<Position> positions, ArrayView<Cell> tets,
                                        const std::vector<SplitBlock>& blocks, const std::uint8_t* keep,
                                        const std::vector<std::int32_t>& welded,
                                        std::size_t faceChunk = kSurfaceFaceChunk);

}  // namespace korvel
