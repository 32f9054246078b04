// base/UnionFind.hpp: FW::UnionFind, disjoint sets over non-negative integer indices.
#pragma once

#include "base/Array.hpp"
#include "base/Defs.hpp"

namespace FW
{

// Index i with parent i is a root; indices past the size are sets of their own.
// Joins make the second set point to the first (no union by rank).
class UnionFind
{
public:
    UnionFind() = default;                                   // every index alone

    S32 unionSets(S32 a, S32 b);                             // joins the sets of a and b; returns the representative (a's root); -1 and no change for a negative index
    S32 find(S32 idx);                                       // representative of idx, compressing the path; idx itself when outside [0, size)
    S32 getSize() const { return m_parents.getSize(); }      // indices that have been joined at least once, counted from 0
    void clear() { m_parents.reset(); }                      // every index alone again

private:
    Array<S32> m_parents;                                    // m_parents[i] == i: i is a root
};

} // namespace FW
