#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/geometry_types.h"
#include "mesh/double_vectors.h"

namespace korvel {

// Where a point lies in a tetrahedral mesh: the cell that holds it (-1 outside every cell) and
// its barycentric weights in that cell, one per corner, which sum to one.
struct PointLocation {
    std::int64_t cell = -1;
    std::array<double, 4> weights{0.0, 0.0, 0.0, 0.0};
};

// A stretch of a segment inside one cell: the cell, the fractions of the segment (0 at its
// start, 1 at its end) where it enters and leaves the cell, and its barycentric weights there.
struct SegmentCrossing {
    std::int64_t cell = -1;
    double enter = 0.0;
    double leave = 0.0;
    std::array<double, 4> enterWeights{0.0, 0.0, 0.0, 0.0};
    std::array<double, 4> leaveWeights{0.0, 0.0, 0.0, 0.0};
};

// Finds the cell that holds a point, in double precision, through a uniform grid over the
// mesh's box built once: each grid cube lists the cells whose box meets it, and a point tries
// only the cells of its cube. About as many cubes as cells keeps a cube's list short however
// the mesh is graded, without the depth of a tree to walk.
//
// A point counts as inside a cell when none of its barycentric weights is below -tolerance
// (weights are fractions, so the tolerance is the same for a mesh of any size): a point on a
// face shared by two cells is found in one of them, and one a rounding error outside the mesh
// is still found. Among the cells that hold a point, the first that holds it strictly wins,
// otherwise the one it lies least outside of. Cells of zero volume hold no point.
class PointLocator {
public:
    // Copies the points and cells it needs. Throws std::invalid_argument naming the first cell
    // index outside the points.
    PointLocator(ArrayView<Point3d> positions, ArrayView<Cell> cells);

    std::size_t cellCount() const { return m_cells.size(); }
    std::size_t pointCount() const { return m_positions.size(); }
    // Grid cubes along each axis, and the cell entries they hold in all.
    std::array<std::size_t, 3> gridSize() const { return m_dims; }
    std::size_t entryCount() const { return m_entries.size(); }

    PointLocation locate(const Point3d& point, double tolerance = kDefaultTolerance) const;
    // The location of every point, written to cells[i] and weights[i] (arrays the caller
    // provides, as long as the points); large batches are shared between threads.
    void locateAll(ArrayView<Point3d> points, std::int64_t* cells, std::array<double, 4>* weights,
                   double tolerance = kDefaultTolerance) const;

    // The barycentric weights of a point in one cell, or NaN weights when the cell has no volume.
    std::array<double, 4> weights(std::size_t cell, const Point3d& point) const {
        return cellWeights(m_positions, m_cells[cell], point);
    }
    static std::array<double, 4> cellWeights(ArrayView<Point3d> positions, const Cell& cell,
                                             const Point3d& point);
    // The corners of a cell, as the locator holds them (for interpolating a point field).
    const Cell& corners(std::size_t cell) const { return m_cells[cell]; }

    // Every cell the segment a-b runs through, ordered by where it enters and then leaves:
    // a cell's barycentric weights are linear along the segment, so its stretch inside the
    // cell is where all four stay at or above zero. The cells are those of the grid cubes the
    // segment passes. Cells it only touches (a stretch below kTouch of it: an edge, a corner)
    // are left out; where it runs within a face, both cells of the face are listed.
    std::vector<SegmentCrossing> crossings(const Point3d& a, const Point3d& b) const;

    static constexpr double kDefaultTolerance = 1e-9;
    static constexpr double kTouch = 1e-12;

private:
    static constexpr std::size_t kNoCube = static_cast<std::size_t>(-1);
    // The grid cube a point lies in, or kNoCube outside the grid (or for NaN).
    std::size_t cubeOf(const Point3d& point) const;
    PointLocation locateIn(std::size_t cube, const Point3d& point, double tolerance) const;

    std::vector<Point3d> m_positions;
    std::vector<Cell> m_cells;
    Point3d m_origin{0.0, 0.0, 0.0};
    Point3d m_inverseStep{0.0, 0.0, 0.0};  // cubes per unit length along each axis
    std::array<std::size_t, 3> m_dims{1, 1, 1};
    std::vector<std::uint32_t> m_firstEntry;  // per cube, into m_entries; one more at the end
    std::vector<std::int32_t> m_entries;      // cell ids, cube by cube
    bool m_empty = true;                      // no cell with a finite box
    Point3d m_low{0.0, 0.0, 0.0};
    Point3d m_high{0.0, 0.0, 0.0};
};

// The same locations as a PointLocator's for a few points, without an index of the mesh: the
// points are filed in a grid of their own and each cell is visited once, to try the points in
// its box. For a line's thousand samples this costs one pass over the cells, less than
// building the index would.
void locateFew(ArrayView<Point3d> positions, ArrayView<Cell> cells, ArrayView<Point3d> points,
               std::int64_t* cellsOut, std::array<double, 4>* weightsOut,
               double tolerance = PointLocator::kDefaultTolerance);

}  // namespace korvel
