// geometry/AlignedAllocator.hpp: the allocator of the BVH vectors that SIMD code reads (16-byte aligned storage).
#pragma once

#include <cstddef>
#include <limits>
#include <new>
#include <stdexcept>

namespace FW
{

// Storage aligned to max(16, alignof(T)) bytes. allocate(0) returns null; a count whose byte size does not fit
// in 64 bits throws std::length_error; running out of memory is the fatal "Out of memory!" (base/Memory.hpp).
template <class T>
class aligned_allocator
{
public:
    typedef T value_type;
    static constexpr size_t Alignment = (alignof(T) > 16) ? alignof(T) : 16;

    aligned_allocator(void) noexcept = default;
    template <class U> aligned_allocator(const aligned_allocator<U>&) noexcept {}

    T* allocate(size_t n)
    {
        if (n == 0)
            return nullptr;
        if (n > std::numeric_limits<size_t>::max() / sizeof(T))
            throw std::length_error("aligned_allocator<T>::allocate() - Integer overflow.");
        // The counted aligned operator new: its bytes are counted like any other, and it ends the process with
        // "Out of memory!" rather than return without them.
        return static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t(Alignment)));
    }

    void deallocate(T* p, size_t) noexcept { ::operator delete(p, std::align_val_t(Alignment)); }

    template <class U> bool operator==(const aligned_allocator<U>&) const noexcept { return true; }
    template <class U> bool operator!=(const aligned_allocator<U>&) const noexcept { return false; }
};

} // namespace FW
