// geometry/traversal/WalkStack.hpp: the traversal stack of the BVH walks, sized from the tree's depth.
#pragma once

#include "base/Defs.hpp"

#include <memory>

namespace FW
{

// Room for a stack of at most capacity entries: on the call's own stack for ordinary trees, on the heap for deep
// ones. The walks size it from the measured depth and push through a WalkStackTop, which asserts the capacity.
template <class T, size_t LocalSize = 256>
class WalkStack
{
public:
    explicit WalkStack(size_t capacity)
    :   m_data      (m_local),
        m_capacity  (capacity)
    {
        // Left uninitialised: a deep tree (a file's) must not cost each walk a pass over room it may never use.
        if (capacity > LocalSize)
        {
            m_heap.reset(new T[capacity]);
            m_data = m_heap.get();
        }
    }
    WalkStack(const WalkStack&) = delete;
    WalkStack& operator=(const WalkStack&) = delete;

    // Returns the entries' storage (capacity entries).
    T*      data    (void)          { return m_data; }
    size_t  capacity(void) const    { return m_capacity; }

private:
    T               m_local[LocalSize];
    std::unique_ptr<T[]> m_heap;
    T*              m_data;
    size_t          m_capacity;
};

// The top of a WalkStack as a small value of its own, so that the walks keep it in registers: the stack object's
// address escapes (its data may point into it), which would pin its fields to memory across every push and pop.
template <class T>
class WalkStackTop
{
public:
    template <size_t LocalSize>
    explicit WalkStackTop(WalkStack<T, LocalSize>& stack) : m_data(stack.data()), m_capacity(stack.capacity()) {}

    // Returns whether no entry is left.
    bool    empty   (void) const    { return m_size == 0; }
    // Adds v on top; asserts that the capacity holds it.
    void    push    (const T& v)    { FW_ASSERT(m_size < m_capacity && "walk stack sized below the tree's depth"); m_data[m_size++] = v; }
    // Adds v on top when cond holds, without a branch: the slot above the top is written either way, so there must be
    // room for one more entry (asserted).
    void    pushIf  (const T& v, bool cond) { FW_ASSERT(m_size < m_capacity && "walk stack sized below the tree's depth"); m_data[m_size] = v; m_size += cond; }
    // Removes and returns the top entry; needs !empty().
    T       pop     (void)          { return m_data[--m_size]; }

private:
    T*              m_data;
    size_t          m_capacity;
    size_t          m_size = 0;
};

} // namespace FW
