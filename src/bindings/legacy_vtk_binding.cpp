// korvel._native.read_legacy_vtk: a legacy VTK unstructured grid's arrays, read natively; the
// korvel package makes the mesh of them (korvel/io/legacy_vtk.py).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "formats/byte_source.h"
#include "formats/legacy_vtk.h"

namespace py = pybind11;

namespace korvel::bindings {

namespace {

// The array points straight into the heap container, with no copy of the elements. The capsule is
// the array's base object, so the container is deleted only when the last array or view that
// refers to it is gone.
template <typename T>
py::array_t<T> owned(formats::FileNumbers<T>&& values) {
    auto* kept = new formats::FileNumbers<T>(std::move(values));
    py::capsule release(kept, [](void* pointer) { delete static_cast<formats::FileNumbers<T>*>(pointer); });
    // Counted from the heap container, because `values` has already been moved from.
    const auto count = static_cast<py::ssize_t>(kept->size());
    return py::array_t<T>({count}, {static_cast<py::ssize_t>(sizeof(T))}, kept->data(), release);
}

// Numbers as stored, as a NumPy array of their type that owns them.
py::dtype numpyType(const std::string& name) {
    if (name == "u1") return py::dtype::of<std::uint8_t>();
    if (name == "i1") return py::dtype::of<std::int8_t>();
    if (name == "u2") return py::dtype::of<std::uint16_t>();
    if (name == "i2") return py::dtype::of<std::int16_t>();
    if (name == "u4") return py::dtype::of<std::uint32_t>();
    if (name == "i4") return py::dtype::of<std::int32_t>();
    if (name == "u8") return py::dtype::of<std::uint64_t>();
    if (name == "i8") return py::dtype::of<std::int64_t>();
    if (name == "f4") return py::dtype::of<float>();
    // Every name not listed above ends here, the empty one included, which matches the 8 bytes
    // storedArray assumes for an empty name.
    return py::dtype::of<double>();
}

// Does for raw bytes what owned does for typed numbers: the element type is known only at run
// time, so dtype, shape and stride are given explicitly.
py::array storedArray(formats::StoredNumbers&& numbers) {
    const py::dtype type = numpyType(numbers.dtype);
    // The size from the name: pybind11 2.10 reads a dtype's itemsize where NumPy 1 kept it.
    const auto size = static_cast<py::ssize_t>(numbers.dtype.empty() ? 8 : numbers.dtype[1] - '0');
    auto* kept = new formats::FileNumbers<std::uint8_t>(std::move(numbers.bytes));
    py::capsule release(
        kept, [](void* pointer) { delete static_cast<formats::FileNumbers<std::uint8_t>*>(pointer); });
    // Always one-dimensional: 48 bytes named "f4" have size 4 and become 12 elements, 4 bytes
    // apart.
    return py::array(type, {static_cast<py::ssize_t>(kept->size()) / size}, {size}, kept->data(), release);
}

}  // namespace

void defineLegacyVtk(py::module_& m) {
    m.def(
        "read_legacy_vtk",
        [](const std::string& path) {
            // Declared outside the unlocked block because it is filled without the GIL and turned
            // into Python objects after the GIL is back.
            formats::LegacyGrid grid;
            {
                py::gil_scoped_release unlocked;
                // Read, not mapped: a file cut short while it is read must not fault the process.
                try {
                    const formats::FileSource file(path);
                    grid = formats::readLegacyVtk(file);
                } catch (const std::system_error& error) {
                    // Setting a Python error needs the GIL, which this thread gave up above.
                    // During unwinding this guard lets go first, then `unlocked` takes the GIL
                    // back for pybind11.
                    py::gil_scoped_acquire locked;
                    // The next call builds its exception from errno, so the code is put there
                    // last, after taking the GIL, which may itself change errno. ENOENT, for
                    // example, becomes FileNotFoundError.
                    errno = error.code().value();
                    PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
                    throw py::error_already_set();
                } catch (const formats::LegacyUnsupported& error) {
                    py::gil_scoped_acquire locked;
                    PyErr_SetString(PyExc_NotImplementedError, error.what());
                    throw py::error_already_set();
                }
            }
            py::list arrays;
            for (auto& array : grid.arrays) {
                py::dict entry;
                entry["name"] = array.name;
                entry["keyword"] = array.keyword;
                entry["per_cell"] = array.perCell;
                entry["components"] = array.components;
                // Moves the numbers out of the grid, so each array can be converted only once; the
                // loop variable is a non-const reference for this reason.
                entry["values"] = storedArray(std::move(array.values));
                arrays.append(entry);
            }
            py::dict out;
            out["title"] = grid.title;
            out["binary"] = grid.binary;
            out["points"] = storedArray(std::move(grid.points));
            out["offsets"] = owned(std::move(grid.offsets));
            // One of the two containers is returned, chosen by whether the 32-bit one holds
            // anything. With both empty, the result is the empty array of the other.
            if (grid.connectivity32.empty()) {
                out["connectivity"] = owned(std::move(grid.connectivity));
            } else {
                out["connectivity"] = owned(std::move(grid.connectivity32));
            }
            out["types"] = owned(std::move(grid.types));
            out["arrays"] = arrays;
            return out;
        },
        py::arg("path"),
        "The arrays of a legacy VTK file's unstructured grid (ASCII or binary, up to version 5.1): a dict of "
        "its points (x y z of each, of the type the file stores), offsets (int64, one more than the cells), connectivity "
        "(int32 where every id fits, else int64), types (uint8) and data arrays. NotImplementedError for a file or section it does not read (another "
        "reader may), ValueError naming the section for a damaged file, OSError when it cannot be read.");
}

}  // namespace korvel::bindings
