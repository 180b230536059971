#pragma once

#include <cstddef>
#include <vector>

#include "base/geometry_types.h"
#include "mesh/triangle_soup.h"

namespace korvel {

// The values a source carries onto its triangles: one per point (interpolated linearly along
// the edges a cut crosses), one per cell (constant over the cell's pieces), or none at all.
struct FieldValues {
    ArrayView<float> values;  // empty: the triangles get no values (the layer's plain colour)
    bool perCell = false;
};

// What a plane meets inside a mesh, cell by cell, by marching tetrahedra on the signed distance
// d(p) = dot(normal, p - origin): each cell with corners on both sides gives a triangle or a
// quad (two triangles) where the linear interpolant of d is zero, wound counter-clockwise as
// seen from the side the normal points to. A face lying in the plane comes once (from the cell
// below it, or from the one above on the mesh's own side); pieces without area (the plane
// through an edge or a corner) are left out. Cells
// with a corner that is not finite give nothing. Indices must be in range; the normal need not
// be of unit length but must not be zero.
TriangleSoup slicePlane(ArrayView<Position> positions, ArrayView<Cell> cells, const Vec3& origin,
                        const Vec3& normal, const FieldValues& field = {});

// The part of the mesh below the plane (d <= 0), cut smoothly through the cells: the slice,
// facing the side the normal points to, and the mesh's own surface clipped to that side (each
// outside face trimmed along the plane), facing out. Together they close the kept volume.
TriangleSoup clipPlane(ArrayView<Position> positions, ArrayView<Cell> cells, const Vec3& origin,
                       const Vec3& normal, const FieldValues& field = {});

// Level surfaces of a point field at each of `levels`, by marching tetrahedra on f - level,
// wound counter-clockwise as seen from the side where f is higher. Values per corner: the
// level, or, when `colour` has values, that field (per point, interpolated; per cell,
// constant). Cells with a corner whose field value is not finite give nothing.
TriangleSoup levelSurfaces(ArrayView<Position> positions, ArrayView<Cell> cells, ArrayView<float> field,
                           const std::vector<float>& levels, const FieldValues& colour = {});

// The common core, for any scalar per point: the triangles where the linear interpolant of
// `distance` vanishes, facing its positive side. Exposed for the tests of the three above.
TriangleSoup zeroSet(ArrayView<Position> positions, ArrayView<Cell> cells,
                     const std::vector<double>& distance, const FieldValues& field);

}  // namespace korvel
