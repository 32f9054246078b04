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
// Each slot keeps a copy of its edge's cost so that sifting reads one array.
class EdgeHeap
{
public:
    explicit        EdgeHeap    (Array<SimplifyEdge>& edges) : m_edges(edges) { m_heap.reserve(edges.getSize()); }

    bool            isEmpty     (void) const    { return m_heap.getSize() == 0; }
    void            push        (S32 e)         { m_edges[e].heapPos = m_heap.getSize(); m_heap.add(Slot{ m_edges[e].cost, e }); if (m_built) up(m_heap.getSize() - 1); }
    void            update      (S32 e)         { S32 pos = m_edges[e].heapPos; m_heap[pos].cost = m_edges[e].cost; if (m_built) { up(pos); down(m_edges[e].heapPos); } }

    void            remove      (S32 e)
    {
        S32 pos = m_edges[e].heapPos;
        m_edges[e].heapPos = -1;
        Slot last = m_heap.removeLast();
        if (pos == m_heap.getSize())
            return;
        m_heap[pos] = last;
        m_edges[last.edge].heapPos = pos;
        update(last.edge);
    }

    S32             pop         (void)
    {
        if (!m_built)
        {
            m_built = true;
            for (S32 i = m_heap.getSize() / 2 - 1; i >= 0; i--)
                down(i);
        }
        S32 e = m_heap[0].edge;
        remove(e);
        return e;
    }

private:
    struct Slot
    {
        F32         cost;
        S32         edge;
    };

    bool            less        (S32 i, S32 j) const
    {
        const Slot& a = m_heap[i];
        const Slot& b = m_heap[j];
        return a.cost < b.cost || (a.cost == b.cost && a.edge < b.edge); // ties by edge order, so runs repeat
    }
    void            swapAt      (S32 i, S32 j)
    {
        Slot t = m_heap[i]; m_heap[i] = m_heap[j]; m_heap[j] = t;
        m_edges[m_heap[i].edge].heapPos = i;
        m_edges[m_heap[j].edge].heapPos = j;
    }
    void            up          (S32 i)         { while (i > 0 && less(i, (i - 1) / 2)) { swapAt(i, (i - 1) / 2); i = (i - 1) / 2; } }
    void            down        (S32 i)
    {
        S32 size = m_heap.getSize();
        for (;;)
        {
            S32 l = i * 2 + 1, r = l + 1, m = i;
            if (l < size && less(l, m)) m = l;
            if (r < size && less(r, m)) m = r;
            if (m == i)
                return;
            swapAt(i, m);
            i = m;
        }
    }

    Array<SimplifyEdge>& m_edges;
    Array<Slot>     m_heap;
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

// A vertex's bytes as a hash key; the mesh outlives the table.
struct VertexBytes
{
    const U8*       ptr;
    S32             size;
};

U32 hashKey(const VertexBytes& key) { return hashBytes(key.ptr, key.size); }
bool equalKeys(const VertexBytes& a, const VertexBytes& b) { return memcmp(a.ptr, b.ptr, (size_t)a.size) == 0; }

struct Simplifier
{
    MeshBase&           mesh;
    S32                 posAttrib;
    S32                 nv;
    Array<SimplifyVertex> verts;
    UnionFind           posClass;       // bit-identical positions, then merged by collapses
    UnionFind           attrClass;      // byte-identical vertices, then merged by dropped triangles
    Array<SimplifyEdge> edges;
    // Edges around each position class (at its representative): listSize[c] ids from edgePool[listStart[c]].
    // A collapse appends the merged list at the pool's end, so no class owns a block of its own.
    Array<S32>          edgePool;
    Array<S32>          listStart;
    Array<S32>          listSize;

    Simplifier(MeshBase& m, S32 pos) : mesh(m), posAttrib(pos), nv(m.numVertices()) { verts.reset(nv); }

    void                findClasses         (void);
    void                findEdges           (void);
    void                collapse            (F32 maxError);
    void                dropCollapsedTriangles(void);
    S32                 numberOutputVertices(void);
    void                writeOutputVertices (S32 numOut);
};

// Classes: bit-identical positions, and byte-identical vertices.
void Simplifier::findClasses(void)
{
    Hash<Vec3i, S32> byPos;
    byPos.setCapacity(nv);
    Hash<VertexBytes, S32> byBytes;
    byBytes.setCapacity(nv);
    S32 stride = mesh.vertexStride();

    for (S32 i = 0; i < nv; i++)
    {
        verts[i].pos = mesh.getVertexAttrib(i, posAttrib).getXYZ();
        Vec3i key = bitsOf(verts[i].pos);
        const S32* first = byPos.search(key);
        if (first)
            posClass.unionSets(*first, i);
        else
            byPos.add(key, i);

        VertexBytes bytes = { mesh.getVertexPtr(i), stride };
        const S32* same = byBytes.search(bytes);
        if (same)
            attrClass.unionSets(*same, i);
        else
            byBytes.add(bytes, i);
    }
}

// Areas and edges between position classes.
void Simplifier::findEdges(void)
{
    S32 numTris = 0;
    for (S32 s = 0; s < mesh.numSubmeshes(); s++)
        numTris += mesh.indices(s).getSize();
    S32 edgeGuess = nv + numTris + 16;  // Euler: a surface has at most about V + F edges
    Hash<Vec2i, S32> edgeIds;
    edgeIds.setCapacity(edgeGuess);
    edges.reserve(edgeGuess);

    for (S32 s = 0; s < mesh.numSubmeshes(); s++)
    {
        const Array<Vec3i>& tris = mesh.indices(s);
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
            }
        }
    }

    // Each class lists its edges in edge order.
    listStart.reset(nv);
    listSize.reset(nv);
    for (S32 i = 0; i < nv; i++)
        listSize[i] = 0;
    for (S32 i = 0; i < edges.getSize(); i++)
    {
        listSize[edges[i].a]++;
        listSize[edges[i].b]++;
    }
    S32 total = 0;
    for (S32 i = 0; i < nv; i++)
    {
        listStart[i] = total;
        total += listSize[i];
        listSize[i] = 0;
    }
    edgePool.reserve(total * 4);
    edgePool.resize(total);
    for (S32 i = 0; i < edges.getSize(); i++)
    {
        edgePool[listStart[edges[i].a] + listSize[edges[i].a]++] = i;
        edgePool[listStart[edges[i].b] + listSize[edges[i].b]++] = i;
    }
}

// Costs; the cheap edges enter the heap; then the cheapest edge collapses until none is cheap enough.
void Simplifier::collapse(F32 maxError)
{
    EdgeHeap heap(edges);
    for (S32 i = 0; i < edges.getSize(); i++)
    {
        edges[i].cost = edgeCost(verts[edges[i].a], verts[edges[i].b]);
        if (edges[i].cost <= maxError)
            heap.push(i);
    }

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
        S32 mergedStart = edgePool.getSize();
        collapseId++;
        for (S32 side = 0; side < 2; side++)
        {
            S32 c = (side == 0) ? r : other;
            S32 start = listStart[c], size = listSize[c];
            for (S32 k = start; k < start + size; k++)
            {
                S32 id = edgePool[k];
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
                edgePool.add(id);
            }
        }
        listSize[other] = 0;
        listStart[r] = mergedStart;
        listSize[r] = edgePool.getSize() - mergedStart;
    }
    edgePool.reset();
    listStart.reset();
    listSize.reset();
}

// Drop triangles that lost an edge; their collapsed corners share one attribute class.
void Simplifier::dropCollapsedTriangles(void)
{
    for (S32 s = 0; s < mesh.numSubmeshes(); s++)
    {
        Array<Vec3i>& tris = mesh.mutableIndices(s);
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
}

// Number the output vertices by first use; returns their count.
S32 Simplifier::numberOutputVertices(void)
{
    S32 numOut = 0;
    for (S32 s = 0; s < mesh.numSubmeshes(); s++)
    {
        Array<Vec3i>& tris = mesh.mutableIndices(s);
        for (S32 j = 0; j < tris.getSize(); j++)
            for (S32 k = 0; k < 3; k++)
            {
                S32 c = attrClass.find(tris[j][k]);
                if (verts[c].outIndex == -1)
                    verts[c].outIndex = numOut++;
                tris[j][k] = verts[c].outIndex;
            }
    }
    return numOut;
}

// Output attributes: the members' mean, the merged position, normalised normals.
void Simplifier::writeOutputVertices(S32 numOut)
{
    S32 na = mesh.numAttribs();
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
            sums[o * na + a] += Vec4d(mesh.getVertexAttrib(i, a));
    }

    mesh.resetVertices(numOut);
    for (S32 o = 0; o < numOut; o++)
        for (S32 a = 0; a < na; a++)
        {
            Vec4f v;
            if (a == posAttrib)
                v = Vec4f(verts[posOf[o]].pos, 1.0f);
            else if (mesh.attrib(a).type == AttribType_Normal)
            {
                Vec4f s = sums[o * na + a].toFloat();
                v = Vec4f(normalize(s.getXYZ()), s.w / (F32)counts[o]);
            }
            else
                v = (sums[o * na + a] * (1.0 / counts[o])).toFloat();
            mesh.setVertexAttrib(o, a, v);
        }
}

} // namespace

void MeshBase::simplify(F32 maxError)
{
    S32 posAttrib = findAttrib(AttribType_Position);
    if (posAttrib == -1)
        return;
    invalidateVBO();

    Simplifier simplifier(*this, posAttrib);
    simplifier.findClasses();
    simplifier.findEdges();
    simplifier.collapse(maxError);
    simplifier.dropCollapsedTriangles();
    simplifier.writeOutputVertices(simplifier.numberOutputVertices());
}

} // namespace FW
