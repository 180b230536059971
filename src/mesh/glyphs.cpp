/*
 * Draws a vector field as solid arrows. fieldArrows takes the points or the cell centres as
 * anchors, lets spreadSamples thin them to a limited count, and hands the kept indices and the
 * grid spacing to arrowGlyphs, which builds the triangles. The spacing matters only when the
 * caller gives no scale: it then becomes the length of the longest arrow. Both stages drop
 * unusable vectors themselves, so arrowGlyphs also accepts a choice that did not come from
 * spreadSamples.
 */
#include "mesh/glyphs.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace korvel {

namespace {

// A zero vector is refused because it has no direction: dividing it by its length to get the
// arrow's axis would give NaN.
bool usable(const Position& anchor, const Position& vector) {
    for (int k = 0; k < 3; ++k) {
        if (!std::isfinite(anchor[k]) || !std::isfinite(vector[k])) return false;
    }
    return vector[0] != 0.0f || vector[1] != 0.0f || vector[2] != 0.0f;
}

}  // namespace

std::vector<Position> cellCentres(ArrayView<Position> positions, ArrayView<Cell> cells) {
    std::vector<Position> centres(cells.size);
    for (std::size_t c = 0; c < cells.size; ++c) {
        double sum[3] = {0.0, 0.0, 0.0};
        for (const std::int32_t id : cells[c]) {
            const Position& p = positions[static_cast<std::size_t>(id)];
            for (int k = 0; k < 3; ++k) sum[k] += p[k];
        }
        for (int k = 0; k < 3; ++k)
            centres[c][static_cast<std::size_t>(k)] = static_cast<float>(sum[k] / 4.0);
    }
    return centres;
}

GlyphSamples spreadSamples(ArrayView<Position> anchors, ArrayView<Position> vectors, std::size_t maxCount) {
    if (anchors.size != vectors.size) throw std::invalid_argument("one vector per anchor");
    GlyphSamples samples;
    std::vector<std::uint32_t> candidates;
    double low[3] = {0, 0, 0}, high[3] = {0, 0, 0};
    for (std::size_t i = 0; i < anchors.size; ++i) {
        if (!usable(anchors[i], vectors[i])) continue;
        for (int k = 0; k < 3; ++k) {
            const double v = anchors[i][static_cast<std::size_t>(k)];
            // The first usable anchor sets both bounds, so the initial zeros never stretch the box
            // towards the origin.
            if (candidates.empty() || v < low[k]) low[k] = v;
            if (candidates.empty() || v > high[k]) high[k] = v;
        }
        candidates.push_back(static_cast<std::uint32_t>(i));
    }
    const double extent[3] = {high[0] - low[0], high[1] - low[1], high[2] - low[2]};
    const double longest = std::max({extent[0], extent[1], extent[2]});
    if (maxCount == 0 || candidates.empty()) return samples;
    // No grid is needed when everything fits, and none can separate anchors that all coincide;
    // then the first maxCount are kept. The spacing is the longest side over the cube root of the
    // count: 8 anchors in a box 2 long give 2 / 2 = 1. A box without extent gives 1.
    if (candidates.size() <= maxCount || !(longest > 0.0)) {
        samples.spacing =
            static_cast<float>(longest > 0.0 ? longest / std::cbrt(double(candidates.size())) : 1.0);
        if (candidates.size() <= maxCount) {
            samples.indices = std::move(candidates);
        } else {
            samples.indices.assign(candidates.begin(),
                                   candidates.begin() + static_cast<std::ptrdiff_t>(maxCount));
        }
        return samples;
    }

    // The side that would give maxCount cubes in the box, made larger until the cubes that
    // cover it (flat boxes too) are no more than maxCount.
    double volume = 1.0;
    // A thin side counts as a thousandth of the longest, so a flat box still has a volume and the
    // side stays above zero. For a 10 x 10 x 0 box and maxCount 25 the volume is 1 and the first
    // side about 0.34, giving 30 x 30 x 1 cubes; the loop then widens the side to just over 2,
    // where 5 x 5 x 1 fits.
    for (const double e : extent) volume *= std::max(e, longest * 1e-3);
    double side = std::cbrt(volume / double(maxCount));
    std::size_t counts[3];
    for (;;) {
        double cubes = 1.0;
        for (int k = 0; k < 3; ++k) {
            // At least one cube per axis, even where the extent is zero. The loop ends because a
            // growing side brings every count down to 1, and maxCount is at least 1 here.
            counts[k] = static_cast<std::size_t>(std::max(1.0, std::ceil(extent[k] / side)));
            cubes *= double(counts[k]);
        }
        if (cubes <= double(maxCount)) break;
        side *= 1.05;
    }
    // The largest index marks a cube that has no anchor yet.
    std::vector<std::uint32_t> best(counts[0] * counts[1] * counts[2],
                                    std::numeric_limits<std::uint32_t>::max());
    std::vector<double> bestDistance(best.size(), 0.0);
    for (const std::uint32_t i : candidates) {
        std::size_t cube = 0;
        double distance = 0.0;
        for (int k = 2; k >= 0; --k) {
            const double offset = (double(anchors[i][static_cast<std::size_t>(k)]) - low[k]) / side;
            // An anchor on the box's far side can land one past the last slot: extent 10 with side
            // 2 gives offset 5, clamped to slot 4.
            const auto slot = std::min(counts[k] - 1, static_cast<std::size_t>(std::max(0.0, offset)));
            const double fromCentre = offset - (double(slot) + 0.5);
            distance += fromCentre * fromCentre;
            // Going from z down to x makes x run fastest: slots (2, 3, 0) in 5 x 5 x 1 cubes give
            // 3 * 5 + 2 = 17.
            cube = cube * counts[k] + slot;
        }
        // Candidates come in increasing order and the comparison is strict, so the lower index
        // wins a tie.
        if (best[cube] == std::numeric_limits<std::uint32_t>::max() || distance < bestDistance[cube]) {
            best[cube] = i;
            bestDistance[cube] = distance;
        }
    }
    for (const std::uint32_t i : best) {
        if (i != std::numeric_limits<std::uint32_t>::max()) samples.indices.push_back(i);
    }
    // The indices were gathered in cube order; sorting restores the anchors' order.
    std::sort(samples.indices.begin(), samples.indices.end());
    samples.spacing = static_cast<float>(side);
    return samples;
}

TriangleSoup arrowGlyphs(ArrayView<Position> anchors, ArrayView<Position> vectors,
                         const std::vector<std::uint32_t>& chosen, std::optional<float> scale, float spacing,
                         bool anchorsAreCells, const ArrowShape& shape) {
    if (anchors.size != vectors.size) throw std::invalid_argument("one vector per anchor");
    if (shape.sides < 3) throw std::invalid_argument("an arrow has at least three sides");
    double longest = 0.0;
    for (const std::uint32_t i : chosen) {
        if (i >= anchors.size) throw std::out_of_range("a chosen anchor outside the list");
        // Measured over the chosen anchors only, so a longer vector left out by the sampling does
        // not shrink the arrows drawn.
        if (usable(anchors[i], vectors[i]))
            longest = std::max(longest, double(glm::length(toVec3(vectors[i]))));
    }
    double factor = 0.0;
    if (scale) {
        if (!std::isfinite(*scale) || *scale < 0.0f)
            throw std::invalid_argument("an arrow scale is a finite number >= 0");
        factor = *scale;
    } else if (longest > 0.0) {
        // With no usable vector among the chosen the factor stays 0, and the loop below adds
        // nothing.
        factor = double(spacing) / longest;
    }

    TriangleSoup soup;
    const int n = shape.sides;
    const std::size_t perArrow = static_cast<std::size_t>(n) * 5;  // base, shaft (2), tip's base, tip
    soup.positions.reserve(chosen.size() * perArrow * 3);
    soup.values.reserve(chosen.size() * perArrow * 3);
    if (anchorsAreCells) soup.cellOfTriangle.reserve(chosen.size() * perArrow);
    std::vector<glm::dvec3> ring(static_cast<std::size_t>(n));
    for (const std::uint32_t i : chosen) {
        if (!usable(anchors[i], vectors[i])) continue;
        const glm::dvec3 v(toVec3(vectors[i]));
        const double magnitude = glm::length(v);
        const double length = factor * magnitude;
        // A scale or spacing of zero ends here, before it can produce triangles without area.
        if (!(length > 0.0) || !std::isfinite(length)) continue;
        // An orthonormal frame (d, u, w) about the arrow's axis, right-handed.
        const glm::dvec3 d = v / magnitude;
        // The helper must not be nearly parallel to d, or the cross product would vanish. Where
        // |d.x| is 0.9 or more, |d.y| is at most about 0.44, so the y axis serves.
        const glm::dvec3 helper = std::abs(d.x) < 0.9 ? glm::dvec3(1, 0, 0) : glm::dvec3(0, 1, 0);
        const glm::dvec3 u = glm::normalize(glm::cross(d, helper));
        const glm::dvec3 w = glm::cross(d, u);
        for (int k = 0; k < n; ++k) {
            const double angle = 2.0 * M_PI * k / n;
            // A circle of radius 1, scaled below by the shaft's and the tip's radius.
            ring[static_cast<std::size_t>(k)] = std::cos(angle) * u + std::sin(angle) * w;
        }
        const glm::dvec3 tail(toVec3(anchors[i]));
        // The shaft ends and the tip begins here: length 2 with tipLength 0.3 puts the neck 1.4
        // from the tail.
        const glm::dvec3 neck = tail + d * (length * (1.0 - shape.tipLength));
        const glm::dvec3 tip = tail + d * length;
        const double shaft = length * shape.shaftRadius, head = length * shape.tipRadius;
        // The vector's own length, not the scaled one, so the values do not depend on the arrow
        // scale.
        const auto value = static_cast<float>(magnitude);
        // Each call adds three positions, three values and at most one cell index, which keeps the
        // arrays in step.
        const auto triangle = [&](const glm::dvec3& a, const glm::dvec3& b, const glm::dvec3& c) {
            soup.positions.push_back(Vec3(a));
            soup.positions.push_back(Vec3(b));
            soup.positions.push_back(Vec3(c));
            soup.values.insert(soup.values.end(), 3, value);
            if (anchorsAreCells) soup.cellOfTriangle.push_back(i);
        };
        for (int k = 0; k < n; ++k) {
            const glm::dvec3& r0 = ring[static_cast<std::size_t>(k)];
            // The remainder joins the last side to the first, closing the ring.
            const glm::dvec3& r1 = ring[static_cast<std::size_t>((k + 1) % n)];
            // The ring turns counter-clockwise about d: the discs facing back along d take it the other way.
            triangle(tail, tail + r1 * shaft, tail + r0 * shaft);
            triangle(tail + r0 * shaft, tail + r1 * shaft, neck + r1 * shaft);
            triangle(tail + r0 * shaft, neck + r1 * shaft, neck + r0 * shaft);
            triangle(neck, neck + r1 * head, neck + r0 * head);
            triangle(neck + r0 * head, neck + r1 * head, tip);
        }
    }
    return soup;
}

TriangleSoup fieldArrows(ArrayView<Position> positions, ArrayView<Cell> cells, ArrayView<Position> vectors,
                         bool perCell, std::size_t maxCount, std::optional<float> scale,
                         const ArrowShape& shape) {
    // Declared outside the condition so that the centres outlive the view of them in anchors.
    std::vector<Position> centres;
    if (perCell) centres = cellCentres(positions, cells);
    const ArrayView<Position> anchors = perCell ? ArrayView<Position>(centres) : positions;
    if (vectors.size != anchors.size) {
        throw std::invalid_argument(std::string("a vector field needs one vector per ") +
                                    (perCell ? "cell" : "point"));
    }
    const GlyphSamples samples = spreadSamples(anchors, vectors, maxCount);
    // perCell is passed on as anchorsAreCells: an anchor's index is then its cell's index, and
    // cellOfTriangle is filled; for points it stays empty.
    return arrowGlyphs(anchors, vectors, samples.indices, scale, samples.spacing, perCell, shape);
}

}  // namespace korvel
