#pragma once

#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace korvel {

// Leaves new elements uninitialised on resize: a triangle list of a million tetrahedra is
// 288 MB that is written once anyway, and zeroing it first would double the cost (and the
// arrays a file is read into are filled by the file).
template <class T>
struct DefaultInitAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = DefaultInitAllocator<U>;
    };
    DefaultInitAllocator() = default;
    template <class U>
    DefaultInitAllocator(const DefaultInitAllocator<U>&) noexcept {}  // rebinding
    template <class U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible<U>::value) {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

}  // namespace korvel
