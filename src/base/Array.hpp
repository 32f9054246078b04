// base/Array.hpp: FW::Array, the growable array of the whole framework.
#pragma once

#include "base/Defs.hpp"

#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace FW
{

// Reports a container that would hold more than 2^31 - 1 elements as the fatal "Out of memory!"; never returns.
[[noreturn]] void failCapacityOverflow();

//------------------------------------------------------------------------
// Array<T>: {m_ptr, m_size, m_capacity}.
//
// Growth: an operation that needs more room than the capacity grows it to the smallest
// quantum x 2^k that holds the needed count, quantum = max(256 / sizeof(T), 1).
// Whole-content operations (set, reset, setCapacity, copying) allocate exactly what they need.
//
// Every slot of the capacity holds a live object: class types are default-constructed in a new
// block (trivial classes such as vectors are zeroed), scalars and pointers are left as they come.
// Slots past the size of a non-trivial type hold default values, so removed elements release
// what they owned at once. Trivially copyable types move by byte copy.
//------------------------------------------------------------------------

template <class T> class Array
{
public:
    // Construction and copying
    Array() = default;                                       // empty, no block
    Array(const Array& other) { set(other); }                // copy with exact capacity
    Array(Array&& other) noexcept { swap(other); }           // takes the other's block; the other becomes empty
    Array(const T* ptr, S32 size) { set(ptr, size); }        // as set(ptr, size)
    ~Array() { release(); }                                  // destroys the elements, releases the block

    Array& operator=(const Array& other) { if (&other != this) set(other); return *this; }
    Array& operator=(Array&& other) noexcept { if (&other != this) { release(); swap(other); } return *this; }
    void swap(Array& other) noexcept { std::swap(m_ptr, other.m_ptr); std::swap(m_size, other.m_size); std::swap(m_capacity, other.m_capacity); }

    // Access (no bounds checks)
    S32 getSize() const { return m_size; }                   // element count
    S32 getCapacity() const { return m_capacity; }           // elements the block holds
    S64 getNumBytes() const { return (S64)m_size * (S64)sizeof(T); } // bytes in use
    const T* getPtr(S32 idx = 0) const { return m_ptr + idx; } // address of element idx (null + idx when there is no block)
    T* getPtr(S32 idx = 0) { return m_ptr + idx; }
    const T& get(S32 idx) const { return m_ptr[idx]; }       // element idx
    T& get(S32 idx) { return m_ptr[idx]; }
    const T& operator[](S32 idx) const { return m_ptr[idx]; }
    T& operator[](S32 idx) { return m_ptr[idx]; }
    const T& getFirst() const { return m_ptr[0]; }           // first element; the array must not be empty
    T& getFirst() { return m_ptr[0]; }
    const T& getLast() const { return m_ptr[m_size - 1]; }   // last element; the array must not be empty
    T& getLast() { return m_ptr[m_size - 1]; }
    const T* begin() const { return m_ptr; }
    T* begin() { return m_ptr; }
    const T* end() const { return m_ptr + m_size; }
    T* end() { return m_ptr + m_size; }

    // Whole content (exact capacity)
    void set(const T* ptr, S32 size);                        // capacity exactly max(size, 0), then copies size elements from ptr (null: default elements)
    void set(const Array& other) { if (&other != this) set(other.m_ptr, other.m_size); } // copy of other
    void reset(S32 size = 0) { set(nullptr, size); }         // size default elements with exact capacity; 0 releases the block
    void setCapacity(S32 capacity) { realloc(capacity < m_size ? m_size : capacity); } // exact capacity, never below the size
    void compact() { realloc(m_size); }                      // capacity = size
    void realloc(S32 capacity);                              // the one place blocks change: exact capacity; elements past it are dropped

    // Size changes (growth rule)
    void reserve(S32 numItems) { if (numItems > m_capacity) grow(numItems); } // capacity for numItems without changing the size
    void resize(S32 size);                                   // grows with default elements, or drops the tail; keeps the block
    void clear() { resize(0); }                              // size 0, keeps the block

    // Adding and removing (growth rule)
    T& add(const T& item);                                   // appends a copy (item may be an element of this array); returns the new element
    T& add(T&& item);                                        // appends by move
    T& add() { return *replace(m_size, m_size, 1); }         // appends a default element
    T* add(const T* ptr, S32 num) { return replace(m_size, m_size, ptr, num); } // appends num copies from ptr (null: default elements)
    T* add(const Array& other) { return replace(m_size, m_size, other); }       // appends other's elements (may be this array)
    T& insert(S32 idx, const T& item) { return *replace(idx, idx, &item, 1); }  // inserts before idx; returns the new element
    T* insert(S32 idx, const T* ptr, S32 num) { return replace(idx, idx, ptr, num); }
    T remove(S32 idx) { T old = std::move(m_ptr[idx]); replace(idx, idx + 1, 0); return old; } // removes element idx and returns it
    void remove(S32 start, S32 end) { replace(start, end, 0); }                 // removes [start, end)
    T removeLast() { T old = std::move(m_ptr[m_size - 1]); resize(m_size - 1); return old; } // the array must not be empty
    T removeSwap(S32 idx);                                   // removes idx by moving the last element into it; returns the removed element
    S32 removeItem(const T& item) { S32 i = indexOf(item); if (i != -1) remove(i); return i; } // removes the first equal element; its index or -1

    // Replaces [start, end) by num elements and returns a pointer to them for the caller to fill
    // (they hold default values); the tail moves to start + num. Removal of i is replace(i, i + 1, 0).
    T* replace(S32 start, S32 end, S32 num) { return makeRoom(start, end, num, true); }
    T* replace(S32 start, S32 end, const T* ptr, S32 num);   // the same with num copies from ptr (null: default elements; ptr may point into this array)
    T* replace(S32 start, S32 end, const Array& other);      // the same with other's elements (other may be this array)

    // Searching (operator== of T)
    S32 indexOf(const T& item, S32 from = 0) const;          // first equal element at or after from, or -1
    S32 lastIndexOf(const T& item) const { return lastIndexOf(item, m_size - 1); }
    S32 lastIndexOf(const T& item, S32 from) const;          // last equal element at or before from, or -1
    bool contains(const T& item) const { return indexOf(item) != -1; }

    // Growth quantum of this element type, in elements
    static constexpr S32 getQuantum() { return (sizeof(T) >= 256) ? 1 : (S32)(256 / sizeof(T)); }

private:
    static constexpr bool s_byteCopy = std::is_trivially_copyable_v<T>;
    static constexpr bool s_construct = !std::is_trivially_default_constructible_v<T>;
    static constexpr bool s_zero = std::is_class_v<T> && !s_construct;
    static constexpr bool s_destroy = !std::is_trivially_destructible_v<T>;

    void grow(S64 numItems);                                 // capacity by the growth rule for numItems
    void release();                                          // no block, size 0
    bool overlapsBlock(const T* ptr, S32 num) const          // [ptr, ptr + num) shares memory with the block
    {
        uintptr_t p = (uintptr_t)ptr, lo = (uintptr_t)m_ptr;
        return lo && p + (uintptr_t)num * sizeof(T) > lo && p < lo + (uintptr_t)m_capacity * sizeof(T);
    }
    static void freeBlock(T* ptr);
    T* makeRoom(S32 start, S32 end, S32 num, bool clear);   // replace() without filling; clear: give the slots default values
    static void constructSlots(T* ptr, S64 num);
    static void destroySlots(T* ptr, S64 num);
    static void moveRange(T* dst, T* src, S32 num);          // overlapping ranges allowed
    static void clearSlots(T* ptr, S32 num);                 // back to default values

    // Private data
    T* m_ptr = nullptr;      // null when m_capacity == 0
    S32 m_size = 0;          // 0 <= m_size <= m_capacity
    S32 m_capacity = 0;
};

//------------------------------------------------------------------------

template <class T> void Array<T>::constructSlots(T* ptr, S64 num)
{
    if constexpr (s_construct)
        for (S64 i = 0; i < num; i++)
            new (ptr + i) T();
    else if constexpr (s_zero)
        memset((void*)ptr, 0, (size_t)num * sizeof(T));
}

template <class T> void Array<T>::destroySlots(T* ptr, S64 num)
{
    if constexpr (s_destroy)
        for (S64 i = 0; i < num; i++)
            ptr[i].~T();
}

template <class T> void Array<T>::moveRange(T* dst, T* src, S32 num)
{
    if (num <= 0 || dst == src)
        return;
    if constexpr (s_byteCopy)
        memmove((void*)dst, (const void*)src, (size_t)num * sizeof(T));
    else if (dst < src)
        for (S32 i = 0; i < num; i++)
            dst[i] = std::move(src[i]);
    else
        for (S32 i = num - 1; i >= 0; i--)
            dst[i] = std::move(src[i]);
}

template <class T> void Array<T>::clearSlots(T* ptr, S32 num)
{
    if constexpr (s_destroy || !s_byteCopy)
        for (S32 i = 0; i < num; i++)
            ptr[i] = T();
}

template <class T> void Array<T>::freeBlock(T* ptr)
{
    if constexpr (alignof(T) > __STDCPP_DEFAULT_NEW_ALIGNMENT__)
        ::operator delete((void*)ptr, std::align_val_t(alignof(T)));
    else
        ::operator delete((void*)ptr);
}

template <class T> void Array<T>::release()
{
    if (m_ptr)
    {
        destroySlots(m_ptr, m_capacity);
        freeBlock(m_ptr);
    }
    m_ptr = nullptr;
    m_size = 0;
    m_capacity = 0;
}

template <class T> void Array<T>::realloc(S32 capacity)
{
    if (capacity <= 0)
    {
        release();
        return;
    }
    if (capacity == m_capacity)
        return;

    T* newPtr;
    if constexpr (alignof(T) > __STDCPP_DEFAULT_NEW_ALIGNMENT__)
        newPtr = (T*)::operator new((size_t)capacity * sizeof(T), std::align_val_t(alignof(T)));
    else
        newPtr = (T*)::operator new((size_t)capacity * sizeof(T));
    constructSlots(newPtr, capacity);

    S32 keep = (m_size < capacity) ? m_size : capacity;
    if (m_ptr)
    {
        if constexpr (s_byteCopy)
            memcpy((void*)newPtr, (const void*)m_ptr, (size_t)keep * sizeof(T));
        else
            for (S32 i = 0; i < keep; i++)
                newPtr[i] = std::move(m_ptr[i]);
        destroySlots(m_ptr, m_capacity);
        freeBlock(m_ptr);
    }
    m_ptr = newPtr;
    m_size = keep;
    m_capacity = capacity;
}

template <class T> void Array<T>::grow(S64 numItems)
{
    const S64 maxCapacity = 0x7FFFFFFF;
    if (numItems > maxCapacity)
        failCapacityOverflow();
    S64 capacity = getQuantum();
    while (capacity < numItems)
        capacity <<= 1;
    realloc((S32)((capacity > maxCapacity) ? maxCapacity : capacity));
}

template <class T> void Array<T>::set(const T* ptr, S32 size)
{
    if (size < 0)
        size = 0;
    if (size != m_capacity)
    {
        // A source inside this array must survive the reallocation.
        if (ptr && size > 0 && overlapsBlock(ptr, size))
        {
            Array tmp(ptr, size);
            swap(tmp);
            return;
        }
        m_size = 0; // nothing to keep
        realloc(size);
    }
    else if (!ptr)
        clearSlots(m_ptr, m_size);

    if (ptr && size > 0 && ptr != m_ptr)
    {
        if constexpr (s_byteCopy)
            memmove((void*)m_ptr, (const void*)ptr, (size_t)size * sizeof(T));
        else if (ptr > m_ptr)
            for (S32 i = 0; i < size; i++)
                m_ptr[i] = ptr[i];
        else
            for (S32 i = size - 1; i >= 0; i--)
                m_ptr[i] = ptr[i];
    }
    m_size = size;
}

template <class T> void Array<T>::resize(S32 size)
{
    if (size < 0)
        size = 0;
    if (size > m_capacity)
        grow(size);
    if (size < m_size)
        clearSlots(m_ptr + size, m_size - size);
    m_size = size;
}

template <class T> T& Array<T>::add(const T& item)
{
    if (m_size < m_capacity)
    {
        m_ptr[m_size] = item;
        return m_ptr[m_size++];
    }
    T copy(item); // item may live in the block that grow() releases
    grow((S64)m_size + 1);
    m_ptr[m_size] = std::move(copy);
    return m_ptr[m_size++];
}

template <class T> T& Array<T>::add(T&& item)
{
    if (m_size < m_capacity)
    {
        m_ptr[m_size] = std::move(item);
        return m_ptr[m_size++];
    }
    T moved(std::move(item));
    grow((S64)m_size + 1);
    m_ptr[m_size] = std::move(moved);
    return m_ptr[m_size++];
}

template <class T> T Array<T>::removeSwap(S32 idx)
{
    T old = std::move(m_ptr[idx]);
    if (idx != m_size - 1)
        m_ptr[idx] = std::move(m_ptr[m_size - 1]);
    resize(m_size - 1);
    return old;
}

template <class T> T* Array<T>::makeRoom(S32 start, S32 end, S32 num, bool clear)
{
    if (num < 0)
        num = 0;
    S32 oldSize = m_size;
    S64 newSize = (S64)oldSize - (end - start) + num;
    if (newSize > m_capacity)
        grow(newSize);
    if (num != end - start)
        moveRange(m_ptr + start + num, m_ptr + end, oldSize - end);
    if (newSize < oldSize)
        clearSlots(m_ptr + newSize, oldSize - (S32)newSize);
    // The new slots below the old size hold removed or moved-from elements.
    if (clear)
        clearSlots(m_ptr + start, ((start + num < oldSize) ? start + num : oldSize) - start);
    m_size = (S32)newSize;
    return m_ptr + start;
}

template <class T> T* Array<T>::replace(S32 start, S32 end, const T* ptr, S32 num)
{
    if (num > 0 && ptr && overlapsBlock(ptr, num))
    {
        Array copy(ptr, num); // the source moves or goes away below
        return replace(start, end, copy.m_ptr, num);
    }
    T* slots = makeRoom(start, end, num, !ptr);
    if (ptr)
    {
        if constexpr (s_byteCopy)
        {
            if (num > 0)
                memcpy((void*)slots, (const void*)ptr, (size_t)num * sizeof(T));
        }
        else
        {
            for (S32 i = 0; i < num; i++)
                slots[i] = ptr[i];
        }
    }
    return slots;
}

template <class T> T* Array<T>::replace(S32 start, S32 end, const Array& other)
{
    return replace(start, end, other.m_ptr, other.m_size);
}

template <class T> S32 Array<T>::indexOf(const T& item, S32 from) const
{
    for (S32 i = (from < 0) ? 0 : from; i < m_size; i++)
        if (m_ptr[i] == item)
            return i;
    return -1;
}

template <class T> S32 Array<T>::lastIndexOf(const T& item, S32 from) const
{
    for (S32 i = (from >= m_size) ? m_size - 1 : from; i >= 0; i--)
        if (m_ptr[i] == item)
            return i;
    return -1;
}

} // namespace FW
