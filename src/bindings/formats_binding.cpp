// The hot loops of the korvel package's mesh file readers: number tables in text and VTK's
// binary arrays. The readers themselves, which walk a file's sections, are Python.
#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "formats/number_text.h"
#include "formats/vtk_binary.h"

namespace py = pybind11;

namespace korvel::bindings {

namespace {

// A vector's storage handed to NumPy without a copy.
template <typename T>
py::array_t<T> toArray(std::vector<T>&& values) {
    // The vector object moves to the heap because the array outlives this call. The capsule
    // becomes the array's base, so NumPy keeps it alive as long as the array or a view of it
    // exists, and its destructor then deletes the vector.
    auto* owned = new std::vector<T>(std::move(values));
    py::capsule release(owned, [](void* pointer) { delete static_cast<std::vector<T>*>(pointer); });
    const auto count = static_cast<py::ssize_t>(owned->size());
    return py::array_t<T>({count}, {static_cast<py::ssize_t>(sizeof(T))}, owned->data(), release);
}

// The bytes [start, end) of a bytes-like object, checked.
std::pair<const std::uint8_t*, std::size_t> slice(const py::buffer_info& info, py::ssize_t start, py::ssize_t end) {
    // A stride other than 1 means gaps or reversed order, as in memoryview(b)[::2], which a plain
    // pointer and length cannot describe.
    if (info.ndim != 1 || info.itemsize != 1 || info.strides[0] != 1)
        throw py::type_error("expected a contiguous bytes-like object");
    // An empty range passes: for 10 bytes, (10, 10) gives size 0, while (4, 11) and (5, 4) are
    // refused.
    if (start < 0 || end < start || end > info.size) throw py::value_error("the range lies outside the data");
    return {static_cast<const std::uint8_t*>(info.ptr) + start, static_cast<std::size_t>(end - start)};
}

}  // namespace

// Both functions take the same path: request the buffer, check the range, work on raw bytes with
// the GIL released, then hand the result to NumPy.
void defineFormats(py::module_& m) {
    m.def(
        "parse_numbers",
        [](const py::buffer& data, py::ssize_t start, py::ssize_t end, bool integer) -> py::array {
            // info holds the buffer export until the lambda returns, which keeps the pointer valid
            // while other Python threads run.
            const py::buffer_info info = data.request();
            const auto [text, size] = slice(info, start, end);
            const char* chars = reinterpret_cast<const char*>(text);
            if (integer) {
                std::vector<std::int64_t> numbers;
                {
                    // Nothing in this block may touch a Python object. It closes before toArray,
                    // which creates some, and an exception from the parser takes the GIL back
                    // while unwinding, before pybind11 translates it.
                    py::gil_scoped_release unlocked;
                    numbers = formats::parseIntegers(chars, size);
                }
                return toArray(std::move(numbers));
            }
            std::vector<double> numbers;
            {
                py::gil_scoped_release unlocked;
                numbers = formats::parseReals(chars, size);
            }
            return toArray(std::move(numbers));
        },
        py::arg("data"), py::arg("start"), py::arg("end"), py::arg("integer"),
        "The whitespace-separated numbers of data[start:end] as an int64 or float64 array; ValueError "
        "at the first token that is not a number.");
    m.def(
        "decode_binary_array",
        [](const py::buffer& data, py::ssize_t start, py::ssize_t end, bool base64, bool zlib, int headerBytes) {
            const py::buffer_info info = data.request();
            const auto [bytes, size] = slice(info, start, end);
            // Declared outside the unlocked block so that the result survives it.
            std::vector<std::uint8_t> decoded;
            {
                py::gil_scoped_release unlocked;
                decoded = formats::decodeBinaryArray(bytes, size, {base64, zlib, headerBytes});
            }
            return toArray(std::move(decoded));
        },
        py::arg("data"), py::arg("start"), py::arg("end"), py::arg("base64"), py::arg("zlib"),
        py::arg("header_bytes"),
        "The bytes of one binary array of a VTK XML file, starting at data[start] with its header: "
        "base64 text or raw bytes, zlib blocks or plain. ValueError when they do not hold together.");
}

}  // namespace korvel::bindings
