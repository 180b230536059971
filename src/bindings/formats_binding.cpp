// The hot loops of the korvel package's mesh file readers: number tables in text and VTK's
// binary arrays. The readers themselves, which walk a file's sections, are Python.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "formats/byte_source.h"
#include "formats/number_text.h"
#include "formats/vtk_binary.h"

namespace py = pybind11;

namespace korvel::bindings {

namespace {

// A vector's storage handed to NumPy without a copy.
template <typename T>
py::array_t<T> toArray(std::vector<T>&& values) {
    // The vector object moves to the heap so that its storage outlives this call. The capsule
    // becomes the array's base and deletes the vector once no array refers to it any more. The
    // count is read from owned, as values has been moved from by then.
    auto* owned = new std::vector<T>(std::move(values));
    py::capsule release(owned, [](void* pointer) { delete static_cast<std::vector<T>*>(pointer); });
    const auto count = static_cast<py::ssize_t>(owned->size());
    return py::array_t<T>({count}, {static_cast<py::ssize_t>(sizeof(T))}, owned->data(), release);
}

// The bytes [start, end) of a bytes-like object, checked.
std::pair<const std::uint8_t*, std::size_t> slice(const py::buffer_info& info, py::ssize_t start,
                                                  py::ssize_t end) {
    // The pointer arithmetic below counts in bytes, so items must be one byte wide and adjacent. A
    // reversed or stepped memoryview has another stride and is refused.
    if (info.ndim != 1 || info.itemsize != 1 || info.strides[0] != 1)
        throw py::type_error("expected a contiguous bytes-like object");
    // The three tests together give 0 <= start <= end <= size, so start needs no upper test of its
    // own. An empty range passes. For 10 bytes, the range 4 to 10 gives a pointer 4 bytes in and a
    // size of 6.
    if (start < 0 || end < start || end > info.size) throw py::value_error("the range lies outside the data");
    return {static_cast<const std::uint8_t*>(info.ptr) + start, static_cast<std::size_t>(end - start)};
}

// NumPy's short names of the number types ("i8", "f4", ...).
formats::NumberType numberType(const std::string& name) {
    // The static table is built on the first call and then shared. Names carry no byte order: "i8"
    // is found, while "<i8" or "int64" ends in the ValueError below.
    static const std::pair<const char*, formats::NumberType> kTypes[] = {
        {"i1", formats::NumberType::Int8},    {"u1", formats::NumberType::UInt8},
        {"i2", formats::NumberType::Int16},   {"u2", formats::NumberType::UInt16},
        {"i4", formats::NumberType::Int32},   {"u4", formats::NumberType::UInt32},
        {"i8", formats::NumberType::Int64},   {"u8", formats::NumberType::UInt64},
        {"f4", formats::NumberType::Float32}, {"f8", formats::NumberType::Float64}};
    for (const auto& [short_name, type] : kTypes) {
        if (name == short_name) return type;
    }
    throw py::value_error("no number type " + name);
}

// A file opened for reading, its failure raised as Python's OSError.
std::unique_ptr<formats::FileSource> openFile(const std::string& path) {
    try {
        return std::make_unique<formats::FileSource>(path);
    } catch (const std::system_error& error) {
        // PyErr_SetFromErrnoWithFilename takes its code from errno, which may have changed since
        // the failure, so the code kept in the exception is put back first. Python then picks the
        // matching subclass, such as FileNotFoundError for ENOENT. error_already_set carries that
        // pending error through C++, and all of this needs the GIL.
        errno = error.code().value();
        PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
        throw py::error_already_set();
    }
}

// The numbers of a range of a file, taken a chunk at a time.
class FileNumbers {
public:
    // The file is opened at construction, so a missing file raises there and not at the first
    // take. The integer flag fixes the number type for the object's whole life by creating just
    // one of the two streams.
    FileNumbers(const std::string& path, std::uint64_t start, std::uint64_t end, bool integer)
        : m_file(openFile(path)) {
        if (integer) {
            m_integers = std::make_unique<formats::NumberStream<std::int64_t>>(*m_file, start, end);
        } else {
            m_reals = std::make_unique<formats::NumberStream<double>>(*m_file, start, end);
        }
    }

    py::array take(py::ssize_t count) {
        // Tested before the count is cast to an unsigned size, where -1 would turn into an
        // enormous request.
        if (count < 0) throw py::value_error("a count of numbers is not negative");
        return m_integers ? takeFrom(*m_integers, count) : takeFrom(*m_reals, count);
    }

    bool done() { return m_integers ? m_integers->done() : m_reals->done(); }

    // Fills the caller's array in place, which is why a wrong layout is refused and not converted.
    // It advances the same stream as take, so the two calls continue from wherever the other
    // stopped.
    py::tuple takeIds(py::array_t<std::int32_t> out, std::int64_t limit) {
        if (!m_integers) throw py::value_error("ids are read from integers");
        if (out.ndim() != 2 || !(out.flags() & py::array::c_style) || !out.writeable())
            throw py::value_error("expected a writeable C-contiguous int32 array of rows");
        const auto rows = static_cast<std::size_t>(out.shape(0));
        // Each row of the text holds one number more than a row of out, its label. For out with 4
        // columns, 5 numbers are read per row: 17 3 4 9 12 is written as 2 3 8 11.
        const auto columns = static_cast<std::size_t>(out.shape(1)) + 1;
        std::int32_t* into = out.mutable_data();
        bool inRange = true;
        std::size_t got = 0;
        {
            py::gil_scoped_release unlocked;
            got = m_integers->takeIds(into, rows, columns, limit, inRange);
        }
        // Running out of numbers early is not an error here: got tells the caller how many rows of
        // out were filled, and the rows after them must not be taken for ids.
        return py::make_tuple(got, inRange);
    }

private:
    // Allocates for the full count, lets the stream write straight into the array, then cuts the
    // array to what was read. Asking for 1000 numbers with 300 left returns 300, and asking again
    // at the end returns an empty array.
    template <typename Number>
    static py::array takeFrom(formats::NumberStream<Number>& stream, py::ssize_t count) {
        py::array_t<Number> out({count}, {static_cast<py::ssize_t>(sizeof(Number))});
        std::size_t got = 0;
        {
            py::gil_scoped_release unlocked;
            got = stream.take(out.mutable_data(), static_cast<std::size_t>(count));
        }
        if (got < static_cast<std::size_t>(count)) out.resize({static_cast<py::ssize_t>(got)});
        return std::move(out);
    }

    // Declared ahead of the streams because they are built over *m_file: members are destroyed in
    // reverse order, so the file outlives them.
    std::unique_ptr<formats::FileSource> m_file;
    // Exactly one of these two is set, and a non-null m_integers is the test for which. Code that
    // adds a third type has to revisit take, done and takeIds.
    std::unique_ptr<formats::NumberStream<double>> m_reals;
    std::unique_ptr<formats::NumberStream<std::int64_t>> m_integers;
};

}  // namespace

// Every function here does its parsing with the GIL released and touches Python objects again only
// after taking it back. No try blocks are needed for bad input, as pybind11 itself turns
// std::invalid_argument into ValueError.
void defineFormats(py::module_& m) {
    m.def(
        "parse_numbers",
        [](const py::buffer& data, py::ssize_t start, py::ssize_t end, bool integer) -> py::array {
            // info holds the buffer export until the function returns, so the memory behind chars
            // stays in place while the GIL is released; a bytearray, for one, refuses to be
            // resized during that time.
            const py::buffer_info info = data.request();
            const auto [text, size] = slice(info, start, end);
            const char* chars = reinterpret_cast<const char*>(text);
            if (integer) {
                std::vector<std::int64_t> numbers;
                {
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
        "The whitespace-separated numbers of data[start:end] as an int64 or float64 array; ValueError at the "
        "first token that is not a number.");
    m.def(
        "decode_binary_array",
        [](const py::buffer& data, py::ssize_t start, py::ssize_t end, bool base64, bool zlib,
           int headerBytes) {
            // As in parse_numbers, the export is kept for the whole call because bytes points into
            // it.
            const py::buffer_info info = data.request();
            const auto [bytes, size] = slice(info, start, end);
            std::vector<std::uint8_t> decoded;
            {
                py::gil_scoped_release unlocked;
                decoded = formats::decodeBinaryArray(bytes, size, {base64, zlib, headerBytes});
            }
            return toArray(std::move(decoded));
        },
        py::arg("data"), py::arg("start"), py::arg("end"), py::arg("base64"), py::arg("zlib"),
        py::arg("header_bytes"),
        "The bytes of one binary array of a VTK XML file, starting at data[start] with its header: base64 "
        "text or raw bytes, zlib blocks or plain. ValueError when they do not hold together.");
    m.def(
        "read_vtk_array",
        [](const std::string& path, std::uint64_t start, std::uint64_t end, bool base64, bool zlib,
           int headerBytes, const std::string& stored, const std::string& kept) -> py::array {
            const auto file = openFile(path);
            const formats::BinaryLayout layout{base64, zlib, headerBytes};
            // Both names are resolved before any array data is decoded. The dtype string built
            // from kept further down relies on this check having accepted the name.
            const formats::NumberType from = numberType(stored);
            const formats::NumberType to = numberType(kept);
            std::uint64_t bytes = 0;
            {
                py::gil_scoped_release unlocked;
                // The decoded size is needed first, as the output is allocated at its final length
                // and then filled directly by the second call over the same range.
                bytes = formats::binaryArrayBytes(*file, start, end, layout);
            }
            // A remainder means the bytes do not form whole numbers: 20 bytes stored as i8 leave 4
            // over and are refused, while 24 bytes give 3 numbers. The size is judged by the
            // stored type, not by the kept one.
            if (bytes % formats::numberSize(from) != 0)
                throw py::value_error("an array of a size its type cannot fill");
            const auto count = static_cast<py::ssize_t>(bytes / formats::numberSize(from));
            // The length comes from the stored type but the stride from the kept one: 24 bytes of
            // i8 kept as i4 become 3 numbers of 4 bytes each. The dtype is spelled out as
            // little-endian.
            py::array out(py::dtype("<" + kept), {count},
                          {static_cast<py::ssize_t>(formats::numberSize(to))});
            {
                py::gil_scoped_release unlocked;
                // count is a number of elements and not of bytes, since the two types may differ
                // in width.
                formats::decodeBinaryArrayInto(*file, start, end, layout, from, to, out.mutable_data(),
                                               static_cast<std::size_t>(count));
            }
            return out;
        },
        py::arg("path"), py::arg("start"), py::arg("end"), py::arg("base64"), py::arg("zlib"),
        py::arg("header_bytes"), py::arg("stored"), py::arg("kept"),
        "One binary array of a VTK XML file, read from the file at byte start (its header first) to end, its "
        "numbers of NumPy type `stored` (\"i8\", \"f4\", ...) converted to `kept`, into the array returned: "
        "the file is read a window at a time. ValueError when the array does not hold together or a value "
        "does not fit `kept`.");
    py::class_<FileNumbers>(m, "FileNumbers",
                            "The whitespace-separated numbers of bytes [start, end) of a file, a window at a "
                            "time: int64 or float64.")
        .def(py::init<const std::string&, std::uint64_t, std::uint64_t, bool>(), py::arg("path"),
             py::arg("start"), py::arg("end"), py::arg("integer"))
        .def("take", &FileNumbers::take, py::arg("count"),
             "The next numbers, count of them or as many as are left; ValueError at a token that is not a "
             "number.")
        .def(
            "take_ids", &FileNumbers::takeIds, py::arg("out").noconvert(), py::arg("limit"),
            "Fills out (rows of ids, int32) from the next rows of numbers, each a label and then ids counted "
            "from 1, written less one; returns (whole rows read, whether every id lay in [1, limit]).")
        .def_property_readonly("done", &FileNumbers::done, "Whether every number has been taken.");
}

}  // namespace korvel::bindings
