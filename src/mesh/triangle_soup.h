#pragma once

#include <cstdint>
#include <vector>

#include "base/geometry_types.h"

namespace korvel {

// Triangles made by a geometry source that is not a mesh's own surface (a slice, a level
// surface, arrows, shrunk cells): three corners each, wound counter-clockwise from the side
// meant to be seen. Both sides are lit, so a surface seen from behind still shows.
struct TriangleSoup {
    std::vector<Vec3> positions;                // three corners per triangle
    std::vector<float> values;                  // one value per corner, or empty for the plain colour
    std::vector<std::uint32_t> cellOfTriangle;  // the cell each triangle came from, or empty
    // Which sides of each triangle are drawn as edges (bit k: the side opposite corner k), one
    // byte a triangle, or empty for every side of every triangle.
    std::vector<std::uint8_t> edgeFlags;
    // The triangles are the outside of a body of cells (a mesh's surface made elsewhere, say from
    // its pieces), each wound to face out: an opaque layer of them may cull its back faces, as
    // the surface of a mesh's own cells does.
    bool outward = false;

    std::size_t triangleCount() const { return positions.size() / 3; }
};

}  // namespace korvel
