#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/geometry_types.h"

namespace korvel {

// What can be seen of a set of tetrahedra from outside it: every face that belongs to one of
// the chosen cells only, wound counter-clockwise as seen from outside (away from its cell's
// fourth corner), with the cell it belongs to. Cells with the same four corners count once;
// a face shared by three or more chosen cells is not inside anything and is kept, once per
// cell. Whatever the cells' orientation or the mesh's shape, nothing is refused.
struct Surface {
    std::vector<std::array<std::int32_t, 3>> faces;  // point indices, outward winding
    std::vector<std::uint32_t> cellOfFace;           // the cell each face came from
};

// `keep`, when given, has one entry per cell: the cells with a non-zero entry are the set
// (a cut keeps the cells on one side); otherwise all cells are. Indices must be in range.
Surface extractSurface(ArrayView<Position> positions, ArrayView<Cell> cells, const std::uint8_t* keep = nullptr);

// The faces a surface is found from are filed at most this many at a time (16 bytes each);
// a mesh with more takes one more pass over its cells for each further chunk. The surface
// is the same whatever the chunk; tests pass a small one to cross many chunk boundaries.
constexpr std::size_t kSurfaceFaceChunk = std::size_t{1} << 20;
Surface extractSurface(ArrayView<Position> positions, ArrayView<Cell> cells, const std::uint8_t* keep,
                       std::size_t faceChunk);

// The cells a plane keeps: every cell with at least one corner strictly on the side the
// normal points away from (dot(normal, p - origin) < 0). Cells the plane passes through are
// kept whole, so a cut shows the cells it meets as they are. One entry per cell, 1 to keep.
std::vector<std::uint8_t> cellsBelowPlane(ArrayView<Position> positions, ArrayView<Cell> cells, const Vec3& origin,
                                          const Vec3& normal);

}  // namespace korvel
