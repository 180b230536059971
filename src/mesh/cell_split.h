#pragma once

#include <cstddef>
#include <cstdint>

#include "base/geometry_types.h"

namespace korvel {

// Hexahedra, wedges and pyramids cut into tetrahedra that conform across cells, for what needs
// tetrahedra (the surface search, level surfaces, probes, slices). Corner numbering as VTK's.
//
// Each quadrilateral face is cut along the diagonal through its corner of smallest place (the
// first point at the same place, `place`, when given; else its id), so that the two cells on a
// shared face cut it alike whichever is split first and even when each has points of its own.
// A pyramid is cut along its base into two tetrahedra (along a-c where `baseChoice` is 1, b-d
// where 0, by the rule above where -1 or none is given). A wedge or hexahedron becomes cones
// over its faces' triangles (8 and 12 tetrahedra) from an apex point of its own, the mean of
// its corners, or, where some face's triangle is seen from the wrong side from there (a warped
// or squashed cell), a point from which every one of them is seen from inside when there is
// one, so that the tetrahedra of a cell that does not fold do not overlap.
//
// Piece k of cell i is written to row k * count + i of `tets`, turned to positive volume (the
// last two corners swapped where the volume, in double precision, is negative), with the mask
// of its six edges that are edges of the cell (bit e for the corner pair kTetEdges[e] of
// mesh/edge_flags.h) at the same row of `edgeMasks`. The apex of cell i is point
// firstApex + i, whose place is written to apexes[i] (three values); pyramids have none.
enum class SplitKind { Pyramid, Wedge, Hexahedron };

int splitPieces(SplitKind kind);   // 2, 8, 12
int splitCorners(SplitKind kind);  // 5, 6, 8

// std::invalid_argument, nothing written, when a corner is not one of the `pointCount` points
// (apexes excluded) or place[] of one is not either.
template <class Real, class Index>
void splitCells(SplitKind kind, const Real* points, std::size_t pointCount, const Index* corners,
                std::size_t count, std::int32_t firstApex, const std::int32_t* place,
                const std::int8_t* baseChoice, Real* apexes, Cell* tets, std::uint8_t* edgeMasks);

}  // namespace korvel
