// base/UnionFind.cpp: FW::UnionFind.
#include "base/UnionFind.hpp"

namespace FW
{

// Joins grow the parent table on demand and hang one root under the other, while lookups flatten
// the chain they walk. Joining 5 and 2 on an empty table makes six entries, sets parent[2] to 5
// and returns 5.
S32 UnionFind::unionSets(S32 a, S32 b)
{
    if (a < 0 || b < 0)
        return -1; // would write parent[-1]
    S64 needed = (S64)((a > b) ? a : b) + 1;
    if (needed > m_parents.getSize())
    {
        S32 oldSize = m_parents.getSize();
        m_parents.resize((S32)needed);
        for (S32 i = oldSize; i < (S32)needed; i++)
            m_parents[i] = i;
    }
    S32 ra = find(a);
    S32 rb = find(b);
    m_parents[rb] = ra;
    return ra;
}

S32 UnionFind::find(S32 idx)
{
    if (idx < 0 || idx >= m_parents.getSize())
        return idx;
    S32 root = idx;
    while (m_parents[root] != root)
        root = m_parents[root];
    // A second walk points the whole chain at the root, so later lookups take one step.
    while (idx != root)
    {
        S32 next = m_parents[idx];
        m_parents[idx] = root;
        idx = next;
    }
    return root;
}

} // namespace FW
