#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "base/geometry_types.h"

namespace korvel {

// The emission-absorption integral over one ray segment in a cell, where the field (and so
// the extinction tau and the colour c the transfer function gives it) varies linearly from the
// segment's front to its back (Moreland and Angel, "A Fast High Accuracy Volume Renderer for
// Unstructured Data", IEEE Volume Visualization 2004). With a = tau_front * length and
// b = tau_back * length, the segment lets through zeta = exp(-(a + b) / 2) of the light behind
// it and adds c_front (1 - psi) + c_back (psi - zeta), where
//     psi(a, b) = integral over t in [0, 1] of exp(-(a t + (b - a) t^2 / 2)).
double rayPsi(double a, double b);

// psi on a size x size grid of gamma = x / (1 + x) for x = a (columns) and x = b (rows),
// gamma from 0 to 1 at the grid's ends (psi is 0 where either is 1: an infinite extinction).
// Found once a process for each size and shared.
const std::vector<float>& psiTable(int size);

struct SegmentLight {
    Vec3 color{0.0f};
    float transparency = 1.0f;
};
SegmentLight integrateSegment(const Vec3& colorFront, const Vec3& colorBack, double tauFront, double tauBack,
                              double length);

// The transfer function as the renderer samples it: `entries` RGBA values spread evenly over
// the value range, colour interpolated from `table` (RGB bytes, spread over the range the same
// way) and in alpha the extinction per mesh unit, -ln(1 - opacity) / unitLength, from the
// opacity curve (values in [0, 1] spread evenly over the range), so that `opacity` is what one
// unit length of matter of that value lets not through. std::invalid_argument for an empty
// table or curve, an opacity outside [0, 1] or a unit length that is not positive.
std::vector<std::array<float, 4>> transferTable(const std::vector<std::uint8_t>& table,
                                                const std::vector<float>& opacity, float unitLength,
                                                int entries);

}  // namespace korvel
