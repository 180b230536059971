#pragma once

#include <cstddef>
#include <cstdint>

namespace korvel {

// Verdict's hexahedron scaled Jacobian, cell by cell (VTK's corner numbering): the smallest,
// over the eight corners and the centre, of the Jacobian's determinant over the lengths of its
// three columns; 1 for a cube, below 0 where the cell is inverted, kVerdictLargest where an
// edge or a centre axis has no length, -kVerdictLargest where a corner is not a number.
// `inverted[i]` is 1 where a corner's Jacobian is negative. Corner ids must be in range.
constexpr double kVerdictLargest = 1e30;

template <class Real>
void hexahedronQuality(const Real* points, const std::int64_t* corners, std::size_t count,
                       double* scaledJacobian, std::uint8_t* inverted);

extern template void hexahedronQuality<float>(const float*, const std::int64_t*, std::size_t, double*,
                                              std::uint8_t*);
extern template void hexahedronQuality<double>(const double*, const std::int64_t*, std::size_t, double*,
                                               std::uint8_t*);

}  // namespace korvel
