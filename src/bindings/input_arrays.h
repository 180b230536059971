#pragma once

#include <pybind11/numpy.h>

namespace korvel::bindings {

// An array as native code reads it: C-ordered, of its element type, and aligned to that type.
// NumPy copies whatever arrives otherwise. Alignment is not a given: an array unpickled from a
// byte stream (Dask ships arrays so) or made with frombuffer at an odd offset starts anywhere.
constexpr int kReadableFlags =
    pybind11::array::c_style | pybind11::array::forcecast | pybind11::detail::npy_api::NPY_ARRAY_ALIGNED_;
template <class T>
using Input = pybind11::array_t<T, kReadableFlags>;

}  // namespace korvel::bindings
