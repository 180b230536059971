#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "base/geometry_types.h"

namespace korvel {

// For each tetrahedron, the cell across each of its faces (face k is the one opposite corner
// k), or -1 where the face is on the boundary of the cells kept (all for null `keep`) or the
// cell beyond it is not kept. Faces meet where their corners are at the same places
// (`welded`, coincidentPoints(positions), or empty when every point has a place of its own).
// A face shared by more than two cells (a mesh that is not a manifold) is a boundary face of
// each of them.
std::vector<std::array<std::int32_t, 4>> faceNeighbours(ArrayView<Cell> cells, std::size_t pointCount,
                                                        const std::uint8_t* keep,
                                                        const std::vector<std::int32_t>& welded);

// The cells of a volume rendering packed for a walk from cell to cell along each view ray
// (Weiler, Kraus, Merz and Ertl, "Hardware-Based Ray Casting for Tetrahedral Meshes", IEEE
// Visualization 2003): per cell, its four face planes, the linear field inside it and the
// cells across its faces; and the boundary faces where rays enter. Only the cells kept are
// packed, numbered in their order in the mesh. Places are relative to `origin` (the middle of
// the cells' box), so that single precision keeps its digits for a mesh far from zero.
struct VolumeCells {
    Vec3 origin{0.0f};
    // Four a cell: the outward normal of face k (not of unit length) and w, with n.x = w on the
    // face, so that a ray x = o + t d leaves through it at t = (w - n.o) / (n.d) where n.d > 0.
    std::vector<std::array<float, 4>> planes;
    // One a cell: the field's gradient and its value at the origin, f(x) = g.x + w. A cell with a
    // value that is not finite, or of no volume, has w NaN: rays pass it unchanged.
    std::vector<std::array<float, 4>> field;
    std::vector<std::array<std::int32_t, 4>> neighbours;
    // The faces on the boundary of the cells packed, three corners each, wound outward, and the
    // packed cell each belongs to.
    std::vector<Vec3> boundaryCorners;
    std::vector<std::int32_t> boundaryCell;
    // The range of the field's finite values over the cells packed (0, 0 when there is none).
    std::array<float, 2> valueRange{0.0f, 0.0f};

    std::size_t size() const { return field.size(); }
};

// Packs the cells `keep` keeps (all for null) with values per point, or per cell with
// `perCell` (none: the field is 0 everywhere). std::invalid_argument when values are too few
// or a cell names a point that is not there.
VolumeCells packVolumeCells(ArrayView<Position> positions, ArrayView<Cell> cells, ArrayView<float> values,
                            bool perCell, const std::uint8_t* keep);

}  // namespace korvel
