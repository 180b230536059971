#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/geometry_types.h"
#include "mesh/point_locator.h"

namespace korvel {

// Why a streamline ends, at one of its two ends. kSeed: it was not traced that way (a line
// traced forward only starts at its seed).
enum class StreamlineStop : std::int8_t {
    kSeed = 0,
    kBoundary = 1,    // it reached the mesh's boundary: the last step is cut at the exit point
    kZeroSpeed = 2,   // the field is slower than minSpeed where it ends
    kMaxLength = 3,   // it is maxLength long (the last step cut to that length)
    kMaxSteps = 4,    // it took maxSteps steps
    kNotANumber = 5,  // the field is NaN or infinite where the next step would go
    kOutside = 6,     // its seed lies outside every cell (the line is empty)
};

struct StreamlineOptions {
    // +1 along the field, -1 against it, 0 both ways (the backward part first, reversed, so the
    // line runs the way the field does).
    int direction = 1;
    double maxLength = 1.0;       // mesh units, per direction
    std::size_t maxSteps = 2000;  // accepted steps, per direction
    double tolerance = 1e-6;      // error allowed per step, mesh units
    double maxStepLength = 0.01;  // mesh units: how far apart the line's points may lie
    double minSpeed = 0.0;        // a field slower than this stops the line
    double locateTolerance = PointLocator::kDefaultTolerance;
};

// Every line's points, one after the other: line i holds points [offsets[i], offsets[i + 1]).
// Each point has the cell that holds it and its barycentric weights there (to interpolate any
// other point field), its integration time from the seed (negative before it) and the speed of
// the field there.
struct Streamlines {
    std::vector<Point3d> points;
    std::vector<std::int64_t> cells;
    std::vector<std::array<double, 4>> weights;
    std::vector<double> times;
    std::vector<double> speeds;
    std::vector<std::int64_t> offsets{0};
    std::vector<StreamlineStop> startStops;  // per line
    std::vector<StreamlineStop> endStops;    // per line
    std::size_t lineCount() const { return offsets.size() - 1; }
};

// Integrates dx/dt = u(x) from each seed, u the field `vectors` (three per point of the
// locator's mesh) interpolated linearly in the tetrahedron that holds x. The scheme is
// Dormand and Prince's embedded Runge-Kutta 5(4) (Hairer, Norsett and Wanner, "Solving Ordinary
// Differential Equations I", II.4-II.5): each step keeps the fifth-order solution, its size set
// by the fourth-order one's difference against `tolerance`, the last stage reused as the next
// step's first. A step whose stages leave the mesh is halved until it is a thousandth of
// maxStepLength, and the line then ends on a straight piece cut at the boundary by bisection.
// Seeds are shared between threads; a NaN seed, or one outside the mesh, gives an empty line.
Streamlines traceStreamlines(const PointLocator& locator, const double* vectors, ArrayView<Point3d> seeds,
                             const StreamlineOptions& options);

}  // namespace korvel
