/*
 * Turns tetrahedra into separate triangles, with each kept cell drawn in towards its own centre.
 * shrinkCells checks its arguments, counts the kept cells to size the output, then fills it
 * through a ShrinkJob, on two threads for large meshes. A kept cell yields four triangles that
 * share no vertices, written in cell order, so the count for the first half tells where the second
 * half starts.
 */
#include "mesh/shrink.h"

#include <cmath>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

#include "base/concurrency.h"
#include "mesh/triangulation.h"

namespace korvel {

namespace {

// Below this many cells a second thread costs more than it saves.
constexpr std::size_t kCellsPerThread = 50000;

std::string lengthMessage(const char* what, std::size_t given, std::size_t wanted, const char* per) {
    std::ostringstream text;
    text << what << " must have one entry per " << per << ": " << wanted << ", not " << given;
    return text.str();
}

// Borrows the inputs and the output; the arrays in out must have their final size before fill
// runs.
struct ShrinkJob {
    ArrayView<Position> positions;
    ArrayView<Cell> cells;
    ArrayView<std::uint8_t> keep;
    float factor;
    std::optional<CellValues> values;
    TriangleSoup* out;

    // An empty mask keeps every cell.
    bool kept(std::size_t cell) const { return keep.empty() || keep[cell] != 0; }

    std::size_t countKept(std::size_t first, std::size_t last) const {
        if (keep.empty()) return last - first;
        std::size_t count = 0;
        for (std::size_t i = first; i < last; ++i) count += keep[i] != 0;
        return count;
    }

    // Writes the triangles of the kept cells in [first, last) from triangle `triangle` on.
    void fill(std::size_t first, std::size_t last, std::size_t triangle) const {
        const bool withValues = values.has_value();
        for (std::size_t i = first; i < last; ++i) {
            if (!kept(i)) continue;
            const Cell& cell = cells[i];
            Vec3 corners[4];
            for (int k = 0; k < 4; ++k) corners[k] = toVec3(positions[static_cast<std::size_t>(cell[k])]);
            const Vec3 centre = (corners[0] + corners[1] + corners[2] + corners[3]) * 0.25f;
            Vec3 moved[4];
            // With factor 0.5, the corner (1, 0, 0) of a cell centred at (0.25, 0.25, 0.25) moves
            // to (0.625, 0.125, 0.125).
            for (int k = 0; k < 4; ++k) moved[k] = centre + factor * (corners[k] - centre);

            // kTetFaces are wound alike: their right-hand normals point out of cells of negative
            // volume and into cells of positive volume, which therefore get each face turned.
            // The sign is taken in double precision; a flat cell keeps the order it has.
            double u[3], v[3], w[3];
            for (int k = 0; k < 3; ++k) {
                u[k] = double(corners[1][k]) - corners[0][k];
                v[k] = double(corners[2][k]) - corners[0][k];
                w[k] = double(corners[3][k]) - corners[0][k];
            }
            // Six times the signed volume, as (u x v) . w, taken from the corners before they are
            // moved.
            const double volume6 = (u[1] * v[2] - u[2] * v[1]) * w[0] + (u[2] * v[0] - u[0] * v[2]) * w[1] +
                                   (u[0] * v[1] - u[1] * v[0]) * w[2];
            const bool swap = volume6 > 0.0;

            for (const auto& face : kTetFaces) {
                // Exchanging the last two corners reverses the winding. Positions and point values
                // are both read through order, so they stay paired.
                const int order[3] = {face[0], swap ? face[2] : face[1], swap ? face[1] : face[2]};
                for (int k = 0; k < 3; ++k) {
                    const std::size_t at = 3 * triangle + static_cast<std::size_t>(k);
                    out->positions[at] = moved[order[k]];
                    if (withValues) {
                        out->values[at] = values->perCell
                                              ? values->values[i]
                                              : values->values[static_cast<std::size_t>(cell[order[k]])];
                    }
                }
                // The index counts all cells, not just the kept ones: with the mask 1, 0, 1,
                // triangles 4 to 7 carry cell 2.
                out->cellOfTriangle[triangle] = static_cast<std::uint32_t>(i);
                ++triangle;
            }
        }
    }
};

}  // namespace

void checkShrinkFactor(float factor) {
    // Written as a negated range so that NaN, which fails both comparisons, is rejected too.
    if (!(factor > 0.0f && factor <= 1.0f)) {
        std::ostringstream text;
        text << "a shrink factor lies in (0, 1] (1 draws the cells at their own size), not " << factor;
        throw std::invalid_argument(text.str());
    }
}

TriangleSoup shrinkCells(ArrayView<Position> positions, ArrayView<Cell> cells, ArrayView<std::uint8_t> keep,
                         float factor, const std::optional<CellValues>& values) {
    checkShrinkFactor(factor);
    if (!keep.empty() && keep.size != cells.size) {
        throw std::invalid_argument(lengthMessage("the mask of chosen cells", keep.size, cells.size, "cell"));
    }
    if (values) {
        const std::size_t wanted = values->perCell ? cells.size : positions.size;
        if (values->values.size != wanted) {
            throw std::invalid_argument(
                lengthMessage("values", values->values.size, wanted, values->perCell ? "cell" : "point"));
        }
    }
    // fill reads positions by corner id without a check, so bad ids must be stopped here.
    checkCellIndices(cells, positions.size);

    TriangleSoup soup;
    ShrinkJob job{positions, cells, keep, factor, values, &soup};
    const bool split = cells.size >= 2 * kCellsPerThread;
    // Without a split, half covers all cells and the second count below runs over an empty range,
    // giving 0.
    const std::size_t half = split ? cells.size / 2 : cells.size;
    const std::size_t firstHalf = job.countKept(0, half);
    const std::size_t triangles = 4 * (firstHalf + job.countKept(half, cells.size));
    soup.positions.resize(3 * triangles);
    if (values) soup.values.resize(3 * triangles);
    soup.cellOfTriangle.resize(triangles);
    if (!split) {
        job.fill(0, cells.size, 0);
    } else {
        // If 30000 of the first 50000 cells are kept, the second thread starts at triangle 120000.
        // The two write to separate stretches of arrays that are no longer resized.
        runBoth([&] { job.fill(0, half, 0); }, [&] { job.fill(half, cells.size, 4 * firstHalf); });
    }
    return soup;
}

}  // namespace korvel
