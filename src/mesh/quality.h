#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace korvel {

// Shape measures of tetrahedra as the Verdict library (VTK's vtkMeshQuality) defines them,
// the ratios scaled so that the regular tetrahedron scores 1 (the korvel package's
// quality module describes each).
enum class QualityMeasure {
    NormalizedRadiusRatio,  // 3 r / R
    MinDihedralAngle,       // degrees
    AspectRatio,            // L_max / (2 sqrt(6) r)
    ScaledJacobian,
    Volume,          // signed
    RelativeVolume,  // 6 sqrt(2) |V| / L_max^3
};
constexpr int kQualityMeasureCount = 6;

// The measure's name in the package ("normalized_radius_ratio", ...), and back.
const char* qualityMeasureName(QualityMeasure measure);
std::optional<QualityMeasure> qualityMeasureNamed(const std::string& name);

// One measure of each tetrahedron, into out[0, count): computed in double precision from
// the points as given (float or double, three coordinates each) and only that measure, the
// cells shared between two threads. A flat tetrahedron scores 0 in the ratios, infinity in
// the aspect ratio; points that are not finite give NaN. Throws std::invalid_argument, before
// anything is written, for a corner index outside [0, pointCount), naming it.
template <typename Real, typename Index>
void measureTetrahedra(const Real* points, std::size_t pointCount, const Index* tets, std::size_t count,
                       QualityMeasure measure, double* out);

// The ends of a measure's values that single precision holds (low > high when there are none)
// and how many values lie beyond them (infinities, or finite values too large for a float).
struct ShownValues {
    double low = std::numeric_limits<double>::infinity();
    double high = -std::numeric_limits<double>::infinity();
    std::size_t outside = 0;
};

// The same measure as a colour takes it, in one pass: each value in single precision (one
// beyond what a float holds as an infinity of its sign, NaN as NaN), with the ends of the
// values within range. A value within range is the float nearest it, as any cast makes it.
template <typename Real, typename Index>
ShownValues measureTetrahedraShown(const Real* points, std::size_t pointCount, const Index* tets,
                                   std::size_t count, QualityMeasure measure, float* out);

}  // namespace korvel
