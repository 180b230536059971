/*
 * Turns Python arguments into contiguous views of points and cells. The loaders behind the type
 * casters try a borrowed buffer first, read it in place or narrow it, and otherwise fall back to
 * pybind11's item-by-item conversion, answering false when that fails too. The checked functions
 * take arrays instead, compare shapes and indices with the point count, and throw. Views point
 * into storage held by the argument struct, the mesh or the values, which must outlive them.
 */
#include "bindings/mesh_arguments.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "base/cell_indices.h"

namespace korvel::bindings {

namespace {

// numpy.ndarray, if NumPy has been imported; an array cannot exist before that. Subclasses
// (matrices, masked arrays) iterate differently, so only the exact type is read directly.
bool isExactNumpyArray(py::handle source) {
    PyObject* numpy = PyImport_GetModule(py::str("numpy").ptr());
    if (numpy == nullptr) {
        PyErr_Clear();
        return false;
    }
    // Both lookups return new references, hence the two releases; this one is kept until the type
    // has been compared.
    PyObject* ndarray = PyObject_GetAttrString(numpy, "ndarray");
    Py_DECREF(numpy);
    if (ndarray == nullptr) {
        PyErr_Clear();
        return false;
    }
    const bool exact = reinterpret_cast<PyObject*>(Py_TYPE(source.ptr())) == ndarray;
    Py_DECREF(ndarray);
    return exact;
}

// On a little-endian machine "<f" passes and ">f" does not. A prefix refused here stays in the
// format, so elementType sees two characters and answers Other.
bool nativeByteOrder(char prefix) {
    constexpr bool littleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
    return prefix == '@' || prefix == '=' || (littleEndian ? prefix == '<' : prefix == '>');
}

template <class Standard, class Stored>
bool loadStandard(std::vector<Stored>& owned, py::handle source, bool convert) {
    py::detail::make_caster<Standard> standard;
    try {
        if (!standard.load(source, convert)) return false;
    } catch (py::error_already_set& error) {
        // Running out of memory must not pass for a mismatched argument, which is what returning
        // false would mean.
        if (error.matches(PyExc_MemoryError)) throw;
        // A sequence whose items cannot be taken one by one (a multi-dimensional memoryview
        // raises NotImplementedError) is simply not a sequence of points or cells.
        return false;
    }
    owned = py::detail::cast_op<Standard&&>(std::move(standard));
    return true;
}

}  // namespace

// Clearing the other's flag ensures the buffer is released once. m_data stays right even when it
// points to the aligned copy, since moving the unique_ptr leaves the heap block where it is.
BorrowedBuffer& BorrowedBuffer::operator=(BorrowedBuffer&& other) noexcept {
    if (this != &other) {
        release();
        m_view = other.m_view;
        m_held = other.m_held;
        m_copy = std::move(other.m_copy);
        m_data = other.m_data;
        other.m_held = false;
    }
    return *this;
}

// May be called repeatedly, since the flag guards the release. m_view keeps its old fields, so
// view() and rows() mean something only after a successful borrow.
void BorrowedBuffer::release() {
    if (m_held) PyBuffer_Release(&m_view);
    m_held = false;
    m_copy.reset();
    m_data = nullptr;
}

bool BorrowedBuffer::borrow(py::handle source, py::ssize_t columns) {
    release();
    if (!isExactNumpyArray(source) && !PyMemoryView_Check(source.ptr())) return false;
    // No writable buffer is requested, so read-only arrays are borrowed too.
    if (PyObject_GetBuffer(source.ptr(), &m_view, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT) != 0) {
        PyErr_Clear();  // not C-contiguous, or not readable as a buffer: the standard path decides
        return false;
    }
    m_held = true;
    // A zero itemsize must be turned away here, because the alignment test below divides by it.
    if (m_view.ndim != 2 || m_view.shape[1] != columns || m_view.itemsize <= 0) {
        release();
        return false;
    }
    m_data = m_view.buf;
    // A float64 buffer at address 4100 leaves a remainder of 4 and is copied. The copy is made of
    // 64-bit words, rounded up: 36 bytes need (36 + 7) / 8 = 5 words.
    if (reinterpret_cast<std::uintptr_t>(m_view.buf) % static_cast<std::uintptr_t>(m_view.itemsize) != 0) {
        const auto bytes = static_cast<std::size_t>(m_view.len);
        m_copy.reset(new std::uint64_t[(bytes + 7) / 8]);
        std::memcpy(m_copy.get(), m_view.buf, bytes);
        m_data = m_copy.get();
    }
    return true;
}

ElementType elementType(const Py_buffer& view) {
    const char* format = view.format != nullptr ? view.format : "B";
    if (nativeByteOrder(format[0])) ++format;
    // Exactly one type character may remain, so structured and repeated formats are left to the
    // standard conversion.
    if (format[0] == '\0' || format[1] != '\0') return ElementType::Other;
    switch (format[0]) {
        case 'f':
            return view.itemsize == 4 ? ElementType::Float32 : ElementType::Other;
        case 'd':
            return view.itemsize == 8 ? ElementType::Float64 : ElementType::Other;
        // The size decides, not the letter: 'l' is 4 bytes on 64-bit Windows and 8 on 64-bit
        // Linux.
        case 'i':
        case 'l':
        case 'q':
            if (view.itemsize == 4) return ElementType::Int32;
            if (view.itemsize == 8) return ElementType::Int64;
            return ElementType::Other;
        default:
            return ElementType::Other;
    }
}

bool loadPositions(PositionsArgument& argument, py::handle source, bool convert) {
    if (argument.borrowed.borrow(source, 3)) {
        const Py_buffer& view = argument.borrowed.view();
        const std::size_t rows = argument.borrowed.rows();
        switch (elementType(view)) {
            case ElementType::Float32:
                argument.view =
                    ArrayView<Position>(static_cast<const Position*>(argument.borrowed.data()), rows);
                return true;
            case ElementType::Float64: {
                // Narrowed as the standard conversion narrows each Python float.
                const double* values = static_cast<const double*>(argument.borrowed.data());
                argument.owned.resize(rows);
                for (std::size_t i = 0; i < rows; ++i) {
                    for (std::size_t k = 0; k < 3; ++k)
                        argument.owned[i][k] = static_cast<float>(values[3 * i + k]);
                }
                argument.view = ArrayView<Position>(argument.owned);
                return true;
            }
            default:
                break;
        }
    }
    // Reached with nothing borrowed or with an element type not read directly, such as int32
    // positions; any such buffer is given back before the items are converted.
    argument.borrowed = BorrowedBuffer();
    if (!loadStandard<std::vector<std::array<float, 3>>>(argument.owned, source, convert)) return false;
    argument.view = ArrayView<Position>(argument.owned);
    return true;
}

// Only shape and 32-bit range matter here; indices are not compared with a point count.
bool loadCells(CellsArgument& argument, py::handle source, bool convert) {
    if (argument.borrowed.borrow(source, 4)) {
        const Py_buffer& view = argument.borrowed.view();
        const std::size_t rows = argument.borrowed.rows();
        switch (elementType(view)) {
            case ElementType::Int32:
                argument.view = ArrayView<Cell>(static_cast<const Cell*>(argument.borrowed.data()), rows);
                return true;
            case ElementType::Int64: {
                // A value outside the 32-bit range fails the whole argument, as it does item by item.
                const std::int64_t* values = static_cast<const std::int64_t*>(argument.borrowed.data());
                argument.owned.resize(rows);
                // front() of an empty vector is undefined, so zero rows use a null pointer that
                // the loop never touches.
                std::int32_t* narrowed = argument.owned.empty() ? nullptr : argument.owned.front().data();
                bool outOfRange = false;
                for (std::size_t i = 0; i < rows * 4; ++i) {
                    narrowed[i] = static_cast<std::int32_t>(values[i]);
                    // Compared in 64 bits: 4294967297 narrows to 1, which differs from the
                    // original and sets the flag.
                    outOfRange |= narrowed[i] != values[i];
                }
                if (outOfRange) {
                    argument.owned = {};
                    return false;
                }
                argument.view = ArrayView<Cell>(argument.owned);
                return true;
            }
            default:
                break;
        }
    }
    argument.borrowed = BorrowedBuffer();
    if (!loadStandard<std::vector<std::array<int, 4>>>(argument.owned, source, convert)) return false;
    argument.view = ArrayView<Cell>(argument.owned);
    return true;
}

namespace {

// The cells as an array whose every index was checked, in the type the caller gave.
py::array checkedIndices(py::handle source, std::size_t pointCount) {
    const py::array cells = py::array::ensure(source);
    if (!cells) throw py::type_error("tets must be an (M, 4) array of integers");
    // Asked through Python: the descriptor's own layout differs between NumPy 1 and 2.
    const py::object type = cells.attr("dtype");
    const std::string kindText = py::cast<std::string>(type.attr("kind"));
    const char kind = kindText.empty() ? '?' : kindText[0];
    const int itemSize = py::cast<int>(type.attr("itemsize"));
    // Booleans have kind 'b' and are refused. So is an empty list, which NumPy makes a float64
    // array.
    if (kind != 'i' && kind != 'u') {
        throw py::type_error("cell indices must be integers, not " + py::cast<std::string>(py::str(type)));
    }
    if (cells.ndim() != 2 || cells.shape(1) != 4) throw py::value_error("tets must have shape (M, 4)");
    // The largest count allowed is 2147483648, whose last index, 2147483647, is the int32 maximum.
    if (pointCount > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()) + 1) {
        throw py::value_error("more points than 32-bit indices can reach");
    }
    const auto count = static_cast<std::size_t>(cells.shape(0));
    if (kind == 'i' && itemSize == 4) {
        using Narrow = Input<std::int32_t>;
        Narrow narrow = Narrow::ensure(cells);
        checkCellIndices(narrow.data(), count, pointCount);
        return std::move(narrow);
    }
    // Checked unsigned, because a value of 2^63 or more would turn negative in int64 and be
    // reported as a number the caller never gave.
    if (kind == 'u' && itemSize == 8) {
        using Wide = Input<std::uint64_t>;
        checkCellIndices(Wide::ensure(cells).data(), count, pointCount);
    } else {  // every other integer type fits in 64 signed bits
        using Wide = Input<std::int64_t>;
        // The converted temporary lives until the end of this statement, so its data stays valid
        // throughout the check.
        checkCellIndices(Wide::ensure(cells).data(), count, pointCount);
    }
    return cells;
}

}  // namespace

void checkCells(py::handle source, std::size_t pointCount) { checkedIndices(source, pointCount); }

// Only the kind is validated; first row and count pass through unchanged.
std::vector<SplitBlock> splitBlocks(const SplitBlocksArgument& blocks) {
    std::vector<SplitBlock> made;
    for (const auto& [kind, firstRow, count] : blocks) {
        if (kind != "pyramid" && kind != "wedge" && kind != "hexahedron")
            throw py::value_error("a block of split cells is of pyramids, wedges or hexahedra, not " + kind);
        made.push_back({kind == "pyramid" ? SplitKind::Pyramid
                        : kind == "wedge" ? SplitKind::Wedge
                                          : SplitKind::Hexahedron,
                        firstRow, count});
    }
    return made;
}

// The check must come before the narrowing: 4294967296 narrowed first would become 0 and pass as a
// valid index.
Input<std::int32_t> checkedCells(py::handle source, std::size_t pointCount) {
    // Every index now lies in [0, pointCount), which 32 bits hold.
    return Input<std::int32_t>::ensure(checkedIndices(source, pointCount));
}

// The shape of the points is settled first, since its row count is the bound for every cell index.
MeshArrays checkedMesh(Points points, const py::object& tets) {
    if (points.ndim() != 2 || points.shape(1) != 3) throw py::value_error("points must have shape (N, 3)");
    Cells cells = checkedCells(tets, static_cast<std::size_t>(points.shape(0)));
    return {std::move(points), std::move(cells)};
}

// The view refers to the caller's array without owning it, so `values` must outlive the result.
ArrayView<float> checkedValues(const std::optional<Values>& values, const MeshArrays& mesh, bool perCell,
                               const char* what) {
    if (!values) return {};
    const py::ssize_t wanted = perCell ? mesh.cells.shape(0) : mesh.points.shape(0);
    if (values->ndim() != 1 || values->shape(0) != wanted) {
        throw py::value_error(std::string(what) + " must have one entry per " + (perCell ? "cell" : "point") +
                              ": " + std::to_string(wanted) + ", not " + std::to_string(values->size()));
    }
    return {values->data(), static_cast<std::size_t>(values->size())};
}

}  // namespace korvel::bindings
