#pragma once

#include <cstddef>
#include <cstdint>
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

}  // namespace korvel
