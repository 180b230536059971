#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/geometry_types.h"
#include "bindings/input_arrays.h"
#include "mesh/split_surface.h"

namespace korvel::bindings {

namespace py = pybind11;

// A Py_buffer borrowed from the caller's array for the length of one call. While it is held,
// NumPy refuses to resize the array, so the memory it points to stays valid.
class BorrowedBuffer {
public:
    BorrowedBuffer() = default;
    ~BorrowedBuffer() { release(); }
    BorrowedBuffer(const BorrowedBuffer&) = delete;
    BorrowedBuffer& operator=(const BorrowedBuffer&) = delete;
    BorrowedBuffer(BorrowedBuffer&& other) noexcept
        : m_view(other.m_view), m_held(other.m_held), m_copy(std::move(other.m_copy)), m_data(other.m_data) {
        other.m_held = false;
    }
    BorrowedBuffer& operator=(BorrowedBuffer&& other) noexcept;

    // Borrows a C-contiguous two-dimensional buffer of `columns` columns from an object whose
    // type is exactly numpy.ndarray, or from a memoryview. Returns false, with no Python error
    // set, for anything else.
    bool borrow(py::handle source, py::ssize_t columns);

    const Py_buffer& view() const { return m_view; }
    // The buffer's bytes, or an aligned copy of them when the buffer starts at an address its
    // element type may not be read from (one unpickled from a byte stream can).
    const void* data() const { return m_data; }
    std::size_t rows() const { return static_cast<std::size_t>(m_view.shape[0]); }

private:
    void release();

    Py_buffer m_view{};
    bool m_held = false;
    std::unique_ptr<std::uint64_t[]> m_copy;
    const void* m_data = nullptr;
};

// The element type of a borrowed buffer, when it is one the direct path reads.
enum class ElementType { Float32, Float64, Int32, Int64, Other };
ElementType elementType(const Py_buffer& view);

// The vertex positions of bufferCells: either read in place from a float32 array, narrowed
// from a float64 array, or converted item by item as any other sequence is.
struct PositionsArgument {
    BorrowedBuffer borrowed;
    std::vector<Position> owned;
    ArrayView<Position> view;
};

// The cells of bufferCells: read in place from an int32 array, narrowed from an int64 array
// whose values all fit in 32 bits, or converted item by item as any other sequence is.
struct CellsArgument {
    BorrowedBuffer borrowed;
    std::vector<Cell> owned;
    ArrayView<Cell> view;
};

bool loadPositions(PositionsArgument& argument, py::handle source, bool convert);
bool loadCells(CellsArgument& argument, py::handle source, bool convert);

// The arrays a mesh arrives in, as native code reads them.
using Points = Input<float>;
using Cells = Input<std::int32_t>;  // checked by checkedCells
using Values = Input<float>;

// A mesh's points and cells, checked once: (N, 3) points and (M, 4) cells whose indices lie in
// range. The arrays are held, so views of them stay valid as long as this does.
struct MeshArrays {
    Points points;
    Cells cells;

    ArrayView<Position> positions() const {
        return {reinterpret_cast<const Position*>(points.data()), static_cast<std::size_t>(points.shape(0))};
    }
    ArrayView<Cell> cellView() const {
        return {reinterpret_cast<const Cell*>(cells.data()), static_cast<std::size_t>(cells.shape(0))};
    }
};
// ValueError for points that are not (N, 3) or cells that are not (M, 4) indices into them.
MeshArrays checkedMesh(Points points, const py::object& tets);
// The values, one per point or per cell of the mesh as perCell says (empty without any);
// ValueError naming `what` ("values must have one entry per cell: 6, not 5") otherwise.
ArrayView<float> checkedValues(const std::optional<Values>& values, const MeshArrays& mesh, bool perCell,
                               const char* what = "values");

// The cells of an (M, 4) array of any integer type as 32-bit indices, after checking every
// index against the point count on the caller's own values (checkCellIndices): ValueError
// naming the cell and the index as given, TypeError for indices that are not integers.
Input<std::int32_t> checkedCells(py::handle source, std::size_t pointCount);
// The same check alone, without the narrowed copy.
void checkCells(py::handle source, std::size_t pointCount);

// Blocks of split cells as Python gives them: [(kind, first row, count)], kind "pyramid",
// "wedge" or "hexahedron"; ValueError for another.
using SplitBlocksArgument = std::vector<std::tuple<std::string, std::size_t, std::size_t>>;
std::vector<SplitBlock> splitBlocks(const SplitBlocksArgument& blocks);

}  // namespace korvel::bindings

namespace pybind11::detail {

// Both casters take their names from the standard nested-list conversion they stand in for,
// so the generated signature is the same as without them.
using StandardPositions = make_caster<std::vector<std::array<float, 3>>>;
using StandardCells = make_caster<std::vector<std::array<int, 4>>>;

template <>
struct type_caster<korvel::bindings::PositionsArgument> {
    PYBIND11_TYPE_CASTER(korvel::bindings::PositionsArgument, StandardPositions::name);
    bool load(handle source, bool convert) { return korvel::bindings::loadPositions(value, source, convert); }
};

template <>
struct type_caster<korvel::bindings::CellsArgument> {
    PYBIND11_TYPE_CASTER(korvel::bindings::CellsArgument, StandardCells::name);
    bool load(handle source, bool convert) { return korvel::bindings::loadCells(value, source, convert); }
};

}  // namespace pybind11::detail
