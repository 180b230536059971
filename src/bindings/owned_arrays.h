#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <vector>

#include "mesh/triangle_soup.h"

namespace korvel::bindings {

// A vector's storage handed to NumPy without a copy, as a C-ordered array of the given shape
// (Element may be narrower than T: a Vec3 is three floats).
template <class Element, class T>
pybind11::array_t<Element> ownedArray(std::vector<T>&& data, std::vector<pybind11::ssize_t> shape) {
    auto* holder = new std::vector<T>(std::move(data));
    pybind11::capsule release(holder, [](void* p) { delete static_cast<std::vector<T>*>(p); });
    return pybind11::array_t<Element>(shape, reinterpret_cast<const Element*>(holder->data()), release);
}

// (positions (3T, 3) float32, values (3T,) float32 or None, cells (T,) uint32 or None)
inline pybind11::tuple soupArrays(TriangleSoup&& soup) {
    const auto corners = static_cast<pybind11::ssize_t>(soup.positions.size());
    const auto triangles = corners / 3;
    pybind11::object values = pybind11::none();
    pybind11::object cells = pybind11::none();
    if (!soup.values.empty()) values = ownedArray<float>(std::move(soup.values), {corners});
    if (!soup.cellOfTriangle.empty())
        cells = ownedArray<std::uint32_t>(std::move(soup.cellOfTriangle), {triangles});
    pybind11::array positions = ownedArray<float>(std::move(soup.positions), {corners, pybind11::ssize_t{3}});
    return pybind11::make_tuple(positions, values, cells);
}

}  // namespace korvel::bindings
