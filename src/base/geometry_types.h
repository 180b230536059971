#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <glm/glm.hpp>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/default_init_allocator.h"

namespace korvel {

using Vec3 = glm::vec3;
// Column-major, as OpenGL takes it.
using Mat4 = glm::mat4;

// One record of the GPU vertex buffer: attribute 0 is the position, attribute 1 the normal.
struct Vertex {
    Vec3 position;
    Vec3 normal;
};
static_assert(sizeof(Vertex) == 24, "the vertex layout is 24 bytes, stride 24");

using VertexList = std::vector<Vertex, DefaultInitAllocator<Vertex>>;

struct BoundingBox {
    Vec3 min;
    Vec3 max;
};
static_assert(sizeof(BoundingBox) == 24, "a box is its two corners");

using Position = std::array<float, 3>;
using Cell = std::array<std::int32_t, 4>;

// A read-only window onto contiguous elements, so that meshes can be read straight out of
// the caller's memory (a std::vector or a NumPy array) without a copy.
template <class T>
struct ArrayView {
    const T* data = nullptr;
    std::size_t size = 0;

    ArrayView() = default;
    ArrayView(const T* first, std::size_t count) : data(first), size(count) {}
    template <class Container>
    ArrayView(const Container& c) : data(c.data()), size(c.size()) {}  // implicit on purpose

    const T& operator[](std::size_t i) const { return data[i]; }
    const T* begin() const { return data; }
    const T* end() const { return data + size; }
    bool empty() const { return size == 0; }
};

// v * (1 / |v|) with the length taken in single precision. A zero vector gives non-finite
// components; callers that can meet one guard against it.
inline Vec3 normalise(const Vec3& v) {
    const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return v * (1.0f / length);
}

inline Vec3 toVec3(const Position& p) { return Vec3(p[0], p[1], p[2]); }

}  // namespace korvel
