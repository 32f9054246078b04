// mesh/MeshSimplify.cpp: error-bounded simplification by edge collapse over position classes.
#include "mesh/Mesh.hpp"

#include "base/Hash.hpp"
#include "base/UnionFind.hpp"

#include <cmath>
#include <cstring>

namespace FW
{

namespace
{

struct SimplifyVertex
{
    Vec3f           pos;
    F32             error       = 0.0f;     // accumulated collapse error E of the position class
    F32             area        = 0.0f;     // accumulated area A of the position class (at its representative)
    F32             attribArea  = 0.0f;     // accumulated area of the attribute class (at its representative)
    S32             outIndex    = -1;       // output vertex of the attribute class (at its representative)
};

struct SimplifyEdge
{
    S32             a, b;                   // position classes; only meaningful through UnionFind::find
    F32             cost;
    S32             heapPos     = -1;       // -1 = not in the heap
    bool            alive       = true;
};

// Min-heap of edge costs whose entries know their position; built bottom-up on the first removal.
class EdgeHeap
{
public:
    explicit        EdgeHeap    (Array<SimplifyEdge>& edges) : m_edges(edges) {}

    bool            isEmpty     (void) const    { return m_heap.getSize() == 0; }
    void            push        (S32 e)         { m_edges[e].heapPos = m_heap.getSize(); m_heap.add(e); if (m_built) up(m_heap.getSize() - 1); }
    void            update      (S32 e)         { if (m_built) { up(m_edges[e].heapPos); down(m_edges[e].heapPos); } }

    void            remove      (S32 e)
    {
        S32 pos = m_edges[e].heapPos;
        m_edges[e].heapPos = -1;
        S32 last = m_heap.removeLast();
        if (pos == m_heap.getSize())
            return;
        m_heap[pos] = last;
        m_edges[last].heapPos = pos;
        update(last);
    }

    S32             pop         (void)
    {
        if (!m_built)
        {
            m_built = true;
            for (S32 i = m_heap.getSize() / 2 - 1; i >= 0; i--)
                down(i);
        }
        S32 e = m_heap[0];
        remove(e);
        return e;
    }

private:
    bool            less        (S32 i, S32 j) const
    {
        F32 ci = m_edges[m_heap[i]].cost, cj = m_edges[m_heap[j]].cost;
        return ci < cj || (ci == cj && m_heap[i] < m_heap[j]); // ties by edge order, so runs repeat
    }
    void            swapAt      (S32 i, S32 j)
    {
        S32 t = m_heap[i]; m_heap[i] = m_heap[j]; m_heap[j] = t;
        m_edges[m_heap[i]].heapPos = i;
        m_edges[m_heap[j]].heapPos = j;
    }
    void            up          (S32 i)         { while (i > 0 && less(i, (i - 1) / 2)) { swapAt(i, (i - 1) / 2); i = (i - 1) / 2; } }
    void            down        (S32 i)
    {
        for (;;)
        {
            S32 l = i * 2 + 1, r = l + 1, m = i;
            if (l < m_heap.getSize() && less(l, m)) m = l;
            if (r < m_heap.getSize() && less(r, m)) m = r;
            if (m == i)
                return;
            swapAt(i, m);
            i = m;
        }
    }

    Array<SimplifyEdge>& m_edges;
    Array<S32>      m_heap;
    bool            m_built = false;
};

F32 edgeCost(const SimplifyVertex& a, const SimplifyVertex& b)
{
    F32 d = length(a.pos - b.pos);
    F32 r = d / (a.area + b.area);
    F32 ca = a.area * r + b.error;
    F32 cb = b.area * r + a.error;
    return (ca > cb) ? ca : cb;
}

Vec3i bitsOf(const Vec3f& p)
{
    Vec3i k;
    memcpy(&k.x, &p.x, 4);
    memcpy(&k.y, &p.y, 4);
    memcpy(&k.z, &p.z, 4);
    return k;
}

} // namespace

void MeshBase::simplify(F32 maxError)
{
    S32 posAttrib = findAttrib(AttribType_Position);
    if (posAttrib == -1)
        return;
    invalidateVBO();

    S32 nv = m_numVertices;
    Array<SimplifyVertex> verts;
    verts.reset(nv);
    UnionFind posClass, attrClass;

    // 1. Classes: bit-identical positions, and byte-identical vertices.
    {
        Hash<Vec3i, S32> byPos;
        byPos.setCapacity(nv);
        S32 capacity = 16;
        while (capacity < (S64)nv * 2 && capacity < (1 << 30))
            capacity <<= 1;
        Array<S32> byBytes;
        byBytes.reset(capacity);
        for (S32 i = 0; i < capacity; i++)
            byBytes[i] = -1;

        for (S32 i = 0; i < nv; i++)
        {
            verts[i].pos = getVertexAttrib(i, posAttrib).getXYZ();
            Vec3i key = bitsOf(verts[i].pos);
            const S32* first = byPos.search(key);
            if (first)
                posClass.unionSets(*first, i);
            else
                byPos.add(key, i);

            const U8* bytes = m_vertices.getPtr((S64)i * m_stride);
            U32 slot = hashBytes(bytes, m_stride) & (U32)(capacity - 1);
            while (byBytes[slot] != -1 && memcmp(m_vertices.getPtr((S64)byBytes[slot] * m_stride), bytes, (size_t)m_stride) != 0)
                slot = (slot + 1) & (U32)(capacity - 1);
            if (byBytes[slot] == -1)
                byBytes[slot] = i;
            else
                attrClass.unionSets(byBytes[slot], i);
        }
    }

    // 2. Areas and edges between position classes.
    Array<SimplifyEdge> edges;
    Array<Array<S32>> classEdges;   // edges around each position class (at its representative)
    classEdges.reset(nv);
    {
        Hash<Vec2i, S32> edgeIds;
        for (S32 s = 0; s < m_submeshes.getSize(); s++)
        {
            const Array<Vec3i>& tris = *m_submeshes[s].indices;
            for (S32 j = 0; j < tris.getSize(); j++)
            {
                const Vec3i& t = tris[j];
                F32 w = length(cross(verts[t.z].pos - verts[t.x].pos, verts[t.y].pos - verts[t.x].pos));
                if (!(w >= 1e-8f))
                    w = 1e-8f;
                for (S32 k = 0; k < 3; k++)
                {
                    verts[posClass.find(t[k])].area += w;
                    verts[attrClass.find(t[k])].attribArea += w;
                }
                for (S32 k = 0; k < 3; k++)
                {
                    S32 a = posClass.find(t[k]);
                    S32 b = posClass.find(t[(k + 1) % 3]);
                    if (a == b)
                        continue;
                    Vec2i key((a < b) ? a : b, (a < b) ? b : a);
                    if (edgeIds.contains(key))
                        continue;
                    edgeIds.add(key, edges.getSize());
                    SimplifyEdge& e = edges.add();
                    e.a = key.x;
                    e.b = key.y;
                    e.cost = 0.0f;
                    classEdges[key.x].add(edges.getSize() - 1);
                    classEdges[key.y].add(edges.getSize() - 1);
                }
            }
        }
    }

    // 3. Costs; the cheap edges enter the heap.
    EdgeHeap heap(edges);
    for (S32 i = 0; i < edges.getSize(); i++)
    {
        edges[i].cost = edgeCost(verts[edges[i].a], verts[edges[i].b]);
        if (edges[i].cost <= maxError)
            heap.push(i);
    }

    // 4. Collapse the cheapest edge until none is cheap enough.
    Array<S32> seen;    // per class: the last collapse that met it as a neighbour
    seen.reset(nv);
    for (S32 i = 0; i < nv; i++)
        seen[i] = -1;
    S32 collapseId = 0;
    while (!heap.isEmpty())
    {
        S32 ei = heap.pop();
        SimplifyEdge& e = edges[ei];
        S32 a = posClass.find(e.a);
        S32 b = posClass.find(e.b);
        F32 cost = e.cost;
        e.alive = false;
        if (a == b)
            continue;

        SimplifyVertex va = verts[a], vb = verts[b];
        S32 r = posClass.unionSets(a, b);
        S32 other = (r == a) ? b : a;
        SimplifyVertex& vr = verts[r];
        F32 area = va.area + vb.area;
        vr.pos = (va.pos * va.area + vb.pos * vb.area) * (1.0f / area);
        vr.area = area;
        vr.error = cost;

        // Move both edge lists to r, dropping loops and second edges to one neighbour.
        Array<S32> merged;
        merged.reserve(classEdges[r].getSize() + classEdges[other].getSize());
        collapseId++;
        for (S32 side = 0; side < 2; side++)
        {
            Array<S32>& list = classEdges[side == 0 ? r : other];
            for (S32 k = 0; k < list.getSize(); k++)
            {
                S32 id = list[k];
                SimplifyEdge& f = edges[id];
                if (!f.alive)
                    continue;
                S32 fa = posClass.find(f.a);
                S32 fb = posClass.find(f.b);
                S32 n = (fa == r) ? fb : fa;
                if (n == r || seen[n] == collapseId)
                {
                    f.alive = false;
                    if (f.heapPos != -1)
                        heap.remove(id);
                    continue;
                }
                seen[n] = collapseId;
                f.a = r;
                f.b = n;
                f.cost = edgeCost(verts[r], verts[n]);
                bool cheap = (f.cost <= maxError);
                if (cheap && f.heapPos == -1)
                    heap.push(id);
                else if (!cheap && f.heapPos != -1)
                    heap.remove(id);
                else if (cheap)
                    heap.update(id);
                merged.add(id);
            }
        }
        classEdges[other].reset();
        classEdges[r] = std::move(merged);
    }
    classEdges.reset();

    // 5. Drop triangles that lost an edge; their collapsed corners share one attribute class.
    for (S32 s = 0; s < m_submeshes.getSize(); s++)
    {
        Array<Vec3i>& tris = *m_submeshes[s].indices;
        for (S32 j = tris.getSize() - 1; j >= 0; j--)
        {
            Vec3i t = tris[j];
            S32 c0 = posClass.find(t.x), c1 = posClass.find(t.y), c2 = posClass.find(t.z);
            if (c0 != c1 && c1 != c2 && c2 != c0)
                continue;
            if (c0 == c1) attrClass.unionSets(t.x, t.y);
            if (c1 == c2) attrClass.unionSets(t.y, t.z);
            if (c2 == c0) attrClass.unionSets(t.z, t.x);
            tris.removeSwap(j);
        }
        tris.compact();
    }

    // 6. Number the output vertices by first use.
    S32 numOut = 0;
    Array<S32> outClass;    // attribute class representative of each output vertex
    for (S32 s = 0; s < m_submeshes.getSize(); s++)
    {
        Array<Vec3i>& tris = *m_submeshes[s].indices;
        for (S32 j = 0; j < tris.getSize(); j++)
            for (S32 k = 0; k < 3; k++)
            {
                S32 c = attrClass.find(tris[j][k]);
                if (verts[c].outIndex == -1)
                {
                    verts[c].outIndex = numOut++;
                    outClass.add(c);
                }
                tris[j][k] = verts[c].outIndex;
            }
    }

    // 7. Output attributes: the members' mean, the merged position, normalised normals.
    S32 na = m_attribs.getSize();
    Array<Vec4d> sums;
    sums.reset(numOut * na);
    Array<S32> counts;
    counts.reset(numOut);
    for (S32 i = 0; i < numOut; i++)
        counts[i] = 0;
    Array<S32> posOf;       // position class of each output vertex
    posOf.reset(numOut);
    for (S32 i = 0; i < nv; i++)
    {
        S32 o = verts[attrClass.find(i)].outIndex;
        if (o == -1)
            continue;
        counts[o]++;
        posOf[o] = posClass.find(i);
        for (S32 a = 0; a < na; a++)
            sums[o * na + a] += Vec4d(getVertexAttrib(i, a));
    }

    resetVertices(numOut);
    for (S32 o = 0; o < numOut; o++)
        for (S32 a = 0; a < na; a++)
        {
            Vec4f v;
            if (a == posAttrib)
                v = Vec4f(verts[posOf[o]].pos, 1.0f);
            else if (m_attribs[a].type == AttribType_Normal)
            {
                Vec4f s = sums[o * na + a].toFloat();
                v = Vec4f(normalize(s.getXYZ()), s.w / (F32)counts[o]);
            }
            else
                v = (sums[o * na + a] * (1.0 / counts[o])).toFloat();
            setVertexAttrib(o, a, v);
        }
}

} // namespace FW
