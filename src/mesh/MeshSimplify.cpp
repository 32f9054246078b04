// mesh/MeshSimplify.cpp: error-bounded simplification by edge collapse over position classes.
#include "mesh/Mesh.hpp"

#include <cmath>
#include <cstring>

namespace FW
{

namespace
{

// Every byte of the array's elements set to value (0xFF makes S32 elements -1).
template <class T> void fillBytes(Array<T>& a, int value)
{
    if (a.getSize() > 0)
        memset((void*)a.getPtr(), value, sizeof(T) * (size_t)a.getSize());
}

const S32 InlineEdges = 7;

// A position class, at its representative vertex, in one cache line: what an edge's cost and the merge read,
// and the ids of its edges, in the record itself when they are few, else in the edge pool.
struct alignas(64) SimplifyClass
{
    Vec3f           pos;
    F32             area;                   // accumulated area A
    F32             error;                  // accumulated collapse error E
    S32             seen;                   // the last collapse that met this class as a neighbour
    S32             listSize;               // number of edge ids
    S32             listStart;              // with more than InlineEdges, the ids are in the pool from here,
    S32             listCapacity;           // in a block of this many
    S32             inlineEdges[InlineEdges];
};

static_assert(sizeof(SimplifyClass) == 64, "a class record is one cache line");

const S32* edgesOf(const SimplifyClass& c, const S32* pool) { return (c.listSize <= InlineEdges) ? c.inlineEdges : pool + c.listStart; }
S32* edgesOf(SimplifyClass& c, S32* pool) { return (c.listSize <= InlineEdges) ? c.inlineEdges : pool + c.listStart; }

// Between two live position classes; a collapse rewrites every live edge of both classes, so the ends of a
// live edge are always representatives. A dropped edge has a = Dropped.
struct SimplifyEdge
{
    S32             a, b;
};

const S32 Dropped   = -1;
const S32 NotInHeap = -1;   // heap slot of an edge outside the heap

// Eight-way min-heap of edges, keyed by cost and then by edge id so that runs repeat; built bottom-up on the
// first removal. Costs are never negative or NaN here, so the float's bits ordered as an integer order the
// costs, and the key (cost bits, edge id) compares as one 64-bit number. The eight children of a slot share
// one cache line, and the slots past the end hold the largest key, so a step down always compares eight
// keys without branching on the size. The slot of each edge is kept in a dense array of its own.
class EdgeHeap
{
public:
    static const S32 Arity = 8;

    explicit        EdgeHeap    (S32 numEdges)
    {
        m_store.reset(numEdges + Arity * 3);
        fillBytes(m_store, 0xFF);
        uintptr_t line = ((uintptr_t)m_store.getPtr() + 63) & ~(uintptr_t)63;
        m_keys = (U64*)line + (Arity - 1);     // children of slot i start at i * 8 + 1, on a line boundary
        m_slot.reset(numEdges);
        fillBytes(m_slot, 0xFF);
    }

    bool            isEmpty     (void) const    { return m_size == 0; }
    S32             slotOf      (S32 e) const   { return m_slot[e]; }        // NotInHeap or a slot
    const S32*      slotPtr     (S32 e) const   { return &m_slot[e]; }
    void            prefetch    (S32 e) const   { S32 pos = m_slot[e]; if (pos >= 0) { __builtin_prefetch(m_keys + pos); __builtin_prefetch(m_keys + pos * Arity + 1); } }
    void            removeIfIn  (S32 e)         { if (m_slot[e] != NotInHeap) remove(e); }

    void            push        (S32 e, F32 cost)
    {
        S32 pos = m_size++;
        m_keys[pos] = keyOf(e, cost);
        m_slot[e] = pos;
        if (m_built)
            up(pos);
    }

    // The edge's cost changed.
    void            update      (S32 e, F32 cost)
    {
        S32 pos = m_slot[e];
        U64 key = keyOf(e, cost);
        U64 old = m_keys[pos];
        m_keys[pos] = key;
        if (!m_built)
            return;
        if (key < old)
            up(pos);
        else
            down(pos);
    }

    void            remove      (S32 e)
    {
        S32 pos = m_slot[e];
        m_slot[e] = NotInHeap;
        U64 last = takeLast();
        if (pos == m_size)
            return;
        U64 old = m_keys[pos];
        place(pos, last);
        if (!m_built)
            return;
        if (last < old)
            up(pos);
        else
            down(pos);
    }

    // Orders the entries added so far; the first removal needs it.
    void            build       (void)
    {
        if (m_built)
            return;
        m_built = true;
        for (S32 i = (m_size - 2) / Arity; i >= 0; i--)
            down(i);
    }

    S32             topEdge     (void) const    { return (S32)(U32)m_keys[0]; }     // the cheapest edge, once built

    // Removes the cheapest edge; returns it and its cost.
    S32             pop         (F32& cost)
    {
        build();
        U64 top = m_keys[0];
        S32 e = (S32)(U32)top;
        U32 bits = (U32)(top >> 32);
        memcpy(&cost, &bits, 4);
        m_slot[e] = NotInHeap;

        // The hole walks down along the smaller children; the last entry then rises from where it ends.
        U64 last = takeLast();
        if (m_size == 0)
            return e;
        S32 i = 0;
        for (;;)
        {
            S32 c = i * Arity + 1;
            if (c >= m_size)
                break;
            S32 m = smallestChild(c);
            place(i, m_keys[m]);
            i = m;
        }
        m_keys[i] = last;
        up(i);
        return e;
    }

private:
    static U64      keyOf       (S32 e, F32 cost)
    {
        U32 bits;
        cost += 0.0f;   // -0 orders as +0
        memcpy(&bits, &cost, 4);
        return ((U64)bits << 32) | (U32)e;
    }

    U64             takeLast    (void)          { U64 k = m_keys[--m_size]; m_keys[m_size] = ~(U64)0; return k; }

    S32             smallestChild(S32 c) const
    {
        const U64* k = m_keys + c;
        S32 m = 0;
        U64 mk = k[0];
        for (S32 j = 1; j < Arity; j++)
        {
            bool less = k[j] < mk;
            mk = less ? k[j] : mk;
            m = less ? j : m;
        }
        return c + m;
    }

    void            place       (S32 pos, U64 key)  { m_keys[pos] = key; m_slot[(S32)(U32)key] = pos; }

    void            up          (S32 i)
    {
        U64 key = m_keys[i];
        while (i > 0)
        {
            S32 parent = (i - 1) / Arity;
            U64 pk = m_keys[parent];
            if (pk <= key)
                break;
            place(i, pk);
            i = parent;
        }
        place(i, key);
    }

    void            down        (S32 i)
    {
        U64 key = m_keys[i];
        for (;;)
        {
            S32 c = i * Arity + 1;
            if (c >= m_size)
                break;
            S32 m = smallestChild(c);
            if (key <= m_keys[m])
                break;
            place(i, m_keys[m]);
            i = m;
        }
        place(i, key);
    }

    Array<U64>      m_store;    // the keys, with room to align them and for the largest keys past the end
    U64*            m_keys;
    S32             m_size = 0;
    Array<S32>      m_slot;     // per edge
    bool            m_built = false;
};

// Written out per component, in the order of length() and dot(), so the hot loops need no vector temporaries.
[[gnu::always_inline]] inline F32 edgeCost(const SimplifyClass& a, const SimplifyClass& b)
{
    F32 dx = a.pos.x - b.pos.x, dy = a.pos.y - b.pos.y, dz = a.pos.z - b.pos.z;
    F32 d = std::sqrt(dx * dx + dy * dy + dz * dz);
    F32 r = d / (a.area + b.area);
    F32 ca = a.area * r + b.error;
    F32 cb = b.area * r + a.error;
    return (ca > cb) ? ca : cb;
}

// |cross(c - a, b - a)|, in the order of cross() and length().
F32 triangleWeight(const Vec3f& a, const Vec3f& b, const Vec3f& c)
{
    F32 ux = c.x - a.x, uy = c.y - a.y, uz = c.z - a.z;
    F32 vx = b.x - a.x, vy = b.y - a.y, vz = b.z - a.z;
    F32 nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
    return std::sqrt(nx * nx + ny * ny + nz * nz);
}

// Open-addressing table that maps a key to the first vertex that had it; keys live in the caller's arrays,
// so a slot holds only a vertex index. Linear probing, at most half full.
class FirstVertexTable
{
public:
    explicit        FirstVertexTable(S32 numVertices)
    {
        S32 cap = 16;
        while ((S64)cap < (S64)numVertices * 2 && cap < (1 << 30))
            cap *= 2;
        m_slots.reset(cap);
        fillBytes(m_slots, 0xFF);
        m_mask = (U32)cap - 1;
    }

    // The first vertex whose key equals vertex v's (same(u) compares them), or v itself, which is then added.
    template <class Same> S32 findOrAdd(U64 hash, S32 v, Same same)
    {
        S32* slots = m_slots.getPtr();
        for (U32 h = (U32)(hash >> 32) & m_mask;; h = (h + 1) & m_mask)
        {
            S32 u = slots[h];
            if (u == -1)
            {
                slots[h] = v;
                return v;
            }
            if (same(u))
                return u;
        }
    }

private:
    Array<S32>      m_slots;
    U32             m_mask;
};

U64 mixBits(U64 h) { h ^= h >> 31; h *= 0x9E3779B97F4A7C15ull; h ^= h >> 29; return h * 0xBF58476D1CE4E5B9ull; }

U64 hashPosition(const Vec3f& p)
{
    U32 x, y, z;
    memcpy(&x, &p.x, 4);
    memcpy(&y, &p.y, 4);
    memcpy(&z, &p.z, 4);
    return mixBits(((U64)x | ((U64)y << 32)) ^ mixBits(z));
}

U64 hashVertexBytes(const U8* p, S32 size)
{
    U64 h = (U64)size;
    S32 i = 0;
    for (; i + 8 <= size; i += 8)
    {
        U64 w;
        memcpy(&w, p + i, 8);
        h = mixBits(h ^ w);
    }
    if (i < size)
    {
        U64 w = 0;
        memcpy(&w, p + i, (size_t)(size - i));
        h = mixBits(h ^ w);
    }
    return h;
}

S32 findRoot(S32* parent, S32 i)
{
    while (parent[i] != i)
    {
        parent[i] = parent[parent[i]];   // path halving
        i = parent[i];
    }
    return i;
}

inline void join(S32* parent, S32 a, S32 b)
{
    S32 ra = findRoot(parent, a);
    parent[findRoot(parent, b)] = ra;
}

struct Simplifier
{
    MeshBase&           mesh;
    S32                 posAttrib;
    S32                 nv;
    Array<SimplifyClass> classes;       // per vertex; meaningful at position class representatives
    Array<S32>          outIndex;       // output vertex of the attribute class, at its representative
    // Disjoint sets as parent arrays (a root is its own parent; a join hangs the second root under the first):
    // position classes, of bit-identical positions and then merged by collapses, and attribute classes, of
    // byte-identical vertices and then merged by dropped triangles.
    Array<S32>          posParent;
    Array<S32>          attrParent;
    Array<SimplifyEdge> edges;
    // Ids of the edges around the position classes whose lists do not fit their records. A merged list that
    // outgrows its class's block gets a new one at the end, twice its size, so the pool stays linear in the
    // number of edges however long the lists get.
    Array<S32>          edgePool;
    Array<Vec2i>        near;           // live edges of one collapse and their far ends

    Simplifier(MeshBase& m, S32 pos) : mesh(m), posAttrib(pos), nv(m.numVertices()) {}

    void                findClasses         (void);
    void                findEdges           (void);
    void                collapse            (F32 maxError);
    void                dropCollapsedTriangles(void);
    S32                 numberOutputVertices(void);
    void                writeOutputVertices (S32 numOut);

    // The steps of findEdges.
    S32                 classifySides       (Array<S32>& sideLo, Array<S32>& sideHi, Array<S32>& bucketStart);
    S32                 keepFirstSides      (Array<S32>& sideLo, const Array<S32>& sideHi, const Array<S32>& bucketStart, S32 numSides);
    void                makeEdgeLists       (const Array<S32>& sideLo, const Array<S32>& sideHi, S32 numSides, S32 numEdges);
    // The steps of one collapse in collapse.
    void                mergeClasses        (S32 r, S32 other, F32 cost);
    S32                 gatherLiveEdges     (EdgeHeap& heap, S32 r, S32 other, const S32* listR, S32 sizeR, const S32* listO, S32 sizeO);
    S32                 rewriteLiveEdges    (EdgeHeap& heap, S32 r, S32 numLive, S32 collapseId, F32 maxError);
    void                storeEdgeList       (S32 r, S32 other, bool ownBlock, S32 numKept);
};

// Classes: bit-identical positions, and byte-identical vertices.
void Simplifier::findClasses(void)
{
    classes.reset(nv);
    outIndex.reset(nv);
    posParent.reset(nv);
    attrParent.reset(nv);

    FirstVertexTable byPos(nv);
    S32 stride = mesh.vertexStride();
    const U8* bytes = mesh.getVertexPtr();
    const VertexAttrib& pa = mesh.attrib(posAttrib);
    bool floatPos = (pa.format == AttribFormat_F32 && pa.length >= 3 && pa.numBytes > 0);
    SimplifyClass* C = classes.getPtr();
    Array<U8> shared;   // per vertex: its position is another vertex's too
    shared.reset(nv);
    fillBytes(shared, 0);
    S32 numShared = 0;

    for (S32 i = 0; i < nv; i++)
    {
        SimplifyClass& c = C[i];
        if (floatPos)
            memcpy(&c.pos, bytes + (size_t)i * (size_t)stride + pa.offset, sizeof(Vec3f));
        else
            c.pos = mesh.getVertexAttrib(i, posAttrib).getXYZ();
        c.area = 0.0f;
        c.error = 0.0f;
        c.seen = -1;
        c.listStart = 0;
        c.listSize = 0;
        c.listCapacity = 0;
        outIndex[i] = -1;

        U32 bits[3];
        memcpy(bits, &c.pos, 12);
        S32 first = byPos.findOrAdd(hashPosition(c.pos), i, [&](S32 u) { return memcmp(&C[u].pos, bits, 12) == 0; });
        posParent[i] = first;
        if (first != i)
        {
            numShared += 1 + (shared[first] == 0);
            shared[first] = 1;
            shared[i] = 1;
        }
    }

    // Equal bytes mean equal positions, so only vertices that share their position can share their bytes.
    FirstVertexTable byBytes(numShared);
    for (S32 i = 0; i < nv; i++)
    {
        attrParent[i] = i;
        if (!shared[i])
            continue;
        const U8* vi = bytes + (size_t)i * (size_t)stride;
        attrParent[i] = byBytes.findOrAdd(hashVertexBytes(vi, stride), i,
                                          [&](S32 u) { return memcmp(bytes + (size_t)u * (size_t)stride, vi, (size_t)stride) == 0; });
    }
}

// Areas and edges between position classes. An edge's id is the order of its first side in the walk over the
// triangles; the sides are bucketed by their lower class, so finding the first side of each class pair
// only compares sides that share that class.
void Simplifier::findEdges(void)
{
    Array<S32> sideLo, sideHi, bucketStart;
    S32 numSides = classifySides(sideLo, sideHi, bucketStart);
    S32 numEdges = keepFirstSides(sideLo, sideHi, bucketStart, numSides);
    makeEdgeLists(sideLo, sideHi, numSides, numEdges);
}

// Per side of every triangle in walk order: its lower and higher class, or lower class -1 for a side inside one
// class; each class's area on the way, and in bucketStart the start of each lower class's bucket of sides.
// Returns the number of sides.
S32 Simplifier::classifySides(Array<S32>& sideLo, Array<S32>& sideHi, Array<S32>& bucketStart)
{
    S32 numSides = 0;
    for (S32 s = 0; s < mesh.numSubmeshes(); s++)
        numSides += mesh.indices(s).getSize() * 3;

    sideLo.reset(numSides);
    sideHi.reset(numSides);
    bucketStart.reset(nv + 1);
    fillBytes(bucketStart, 0);
    S32 side = 0;
    for (S32 s = 0; s < mesh.numSubmeshes(); s++)
    {
        const Array<Vec3i>& tris = mesh.indices(s);
        for (S32 j = 0; j < tris.getSize(); j++)
        {
            const Vec3i& t = tris[j];
            S32 c[3] = { posParent[t.x], posParent[t.y], posParent[t.z] };
            F32 w = triangleWeight(classes[t.x].pos, classes[t.y].pos, classes[t.z].pos);
            if (!(w >= 1e-8f))
                w = 1e-8f;
            for (S32 k = 0; k < 3; k++)
                classes[c[k]].area += w;
            for (S32 k = 0; k < 3; k++, side++)
            {
                S32 a = c[k], b = c[(k + 1) % 3];
                if (a == b)
                {
                    sideLo[side] = -1;
                    continue;
                }
                S32 lo = (a < b) ? a : b;
                sideLo[side] = lo;
                sideHi[side] = (a < b) ? b : a;
                bucketStart[lo + 1]++;
            }
        }
    }
    for (S32 i = 0; i < nv; i++)
        bucketStart[i + 1] += bucketStart[i];
    return numSides;
}

// Fills the buckets in walk order; the first side per (lo, hi) keeps its place, later ones are cleared (lower class
// -1). Returns the number of sides kept: the edges.
S32 Simplifier::keepFirstSides(Array<S32>& sideLo, const Array<S32>& sideHi, const Array<S32>& bucketStart, S32 numSides)
{
    Array<S32> bucket;
    bucket.reset(bucketStart[nv]);
    Array<S32> fill;
    fill.set(bucketStart.getPtr(), nv);
    for (S32 i = 0; i < numSides; i++)
        if (sideLo[i] != -1)
            bucket[fill[sideLo[i]]++] = i;
    Array<S32> seenBy;      // per hi class: the last lo class that met it
    seenBy.reset(nv);
    fillBytes(seenBy, 0xFF);
    S32 numEdges = 0;
    for (S32 lo = 0; lo < nv; lo++)
        for (S32 k = bucketStart[lo]; k < bucketStart[lo + 1]; k++)
        {
            S32 i = bucket[k];
            S32 hi = sideHi[i];
            if (seenBy[hi] == lo)
                sideLo[i] = -1;
            else
            {
                seenBy[hi] = lo;
                numEdges++;
            }
        }
    return numEdges;
}

// The edges of the kept sides, and each class's list of edges in edge order.
void Simplifier::makeEdgeLists(const Array<S32>& sideLo, const Array<S32>& sideHi, S32 numSides, S32 numEdges)
{
    edges.reset(numEdges);
    S32 e = 0;
    for (S32 i = 0; i < numSides; i++)
        if (sideLo[i] != -1)
        {
            SimplifyEdge& f = edges[e++];
            f.a = sideLo[i];
            f.b = sideHi[i];
            classes[f.a].listSize++;
            classes[f.b].listSize++;
        }
    S32 total = 0;
    for (S32 i = 0; i < nv; i++)
    {
        SimplifyClass& c = classes[i];
        c.listStart = total;
        if (c.listSize > InlineEdges)
        {
            c.listCapacity = c.listSize;
            total += c.listSize;
        }
        c.seen = 0;     // ids placed so far
    }
    edgePool.reserve(total + total / 2);
    edgePool.resize(total);
    for (S32 i = 0; i < numEdges; i++)
    {
        SimplifyClass& a = classes[edges[i].a];
        SimplifyClass& b = classes[edges[i].b];
        edgesOf(a, edgePool.getPtr())[a.seen++] = i;
        edgesOf(b, edgePool.getPtr())[b.seen++] = i;
    }
    for (S32 i = 0; i < nv; i++)
        classes[i].seen = -1;
}

// Costs; the cheap edges enter the heap; then the cheapest edge collapses until none is cheap enough.
void Simplifier::collapse(F32 maxError)
{
    SimplifyEdge* E = edges.getPtr();
    SimplifyClass* C = classes.getPtr();
    S32 numEdges = edges.getSize();
    EdgeHeap heap(numEdges);
    for (S32 i = 0; i < numEdges; i++)
    {
        F32 cost = edgeCost(C[E[i].a], C[E[i].b]);
        if (cost <= maxError)
            heap.push(i, cost);
    }

    S32 collapseId = 0;
    while (!heap.isEmpty())
    {
        // The cheapest edge's record was fetched at the end of the last collapse; its classes are fetched
        // while the heap removes it, and the edge lists while the classes merge.
        heap.build();
        S32 ei = heap.topEdge();
        S32 r = E[ei].a, other = E[ei].b;  // r stays the representative
        __builtin_prefetch(&C[r]);
        __builtin_prefetch(&C[other]);
        F32 cost;
        heap.pop(cost);
        E[ei].a = Dropped;

        const SimplifyClass& vr = C[r];
        const SimplifyClass& vo = C[other];
        const S32* listR = edgesOf(vr, edgePool.getPtr());
        const S32* listO = edgesOf(vo, edgePool.getPtr());
        S32 sizeR = vr.listSize, sizeO = vo.listSize;
        for (S32 k = 0; k < sizeR; k++)
            __builtin_prefetch(&E[listR[k]]);
        for (S32 k = 0; k < sizeO; k++)
            __builtin_prefetch(&E[listO[k]]);
        mergeClasses(r, other, cost);

        S32 numLive = gatherLiveEdges(heap, r, other, listR, sizeR, listO, sizeO);
        S32 numKept = rewriteLiveEdges(heap, r, numLive, ++collapseId, maxError);
        storeEdgeList(r, other, sizeR > InlineEdges, numKept);
        if (!heap.isEmpty())
            __builtin_prefetch(&E[heap.topEdge()]);
    }
    edgePool.reset();
}

// Class other joins r: r's position becomes the two positions weighted by their areas, its area their sum, and its
// error the cost of the collapse.
inline void Simplifier::mergeClasses(S32 r, S32 other, F32 cost)
{
    SimplifyClass& vr = classes[r];
    const SimplifyClass& vo = classes[other];
    posParent[other] = r;
    F32 area = vr.area + vo.area;
    F32 inv = 1.0f / area;
    vr.pos = Vec3f((vr.pos.x * vr.area + vo.pos.x * vo.area) * inv,
                   (vr.pos.y * vr.area + vo.pos.y * vo.area) * inv,
                   (vr.pos.z * vr.area + vo.pos.z * vo.area) * inv);
    vr.area = area;
    vr.error = cost;
}

// The live edges of both lists as (id, far end from r) in near, other read as r; returns their number. Only the
// far ends are found here, so that the loads of their classes overlap before rewriteLiveEdges reads them.
inline S32 Simplifier::gatherLiveEdges(EdgeHeap& heap, S32 r, S32 other, const S32* listR, S32 sizeR,
                                       const S32* listO, S32 sizeO)
{
    const SimplifyEdge* E = edges.getPtr();
    near.reserve(sizeR + sizeO);
    Vec2i* live = near.getPtr();
    S32 numLive = 0;
    for (S32 side = 0; side < 2; side++)
    {
        const S32* list = (side == 0) ? listR : listO;
        S32 size = (side == 0) ? sizeR : sizeO;
        for (S32 k = 0; k < size; k++)
        {
            S32 id = list[k];
            const SimplifyEdge& f = E[id];
            if (f.a == Dropped)
                continue;
            S32 fa = (f.a == other) ? r : f.a;
            S32 fb = (f.b == other) ? r : f.b;
            S32 n = (fa == r) ? fb : fa;
            __builtin_prefetch(&classes[n]);
            __builtin_prefetch(heap.slotPtr(id));
            live[numLive++] = Vec2i(id, n);
        }
    }
    for (S32 k = 0; k < numLive; k++)
        heap.prefetch(live[k].x);
    return numLive;
}

// Moves the gathered edges to r, dropping loops and second edges to one neighbour, and gives each kept edge its new
// cost in the heap (or takes it out when it is no longer cheap enough). The kept ids move down in near, in place;
// returns their number.
inline S32 Simplifier::rewriteLiveEdges(EdgeHeap& heap, S32 r, S32 numLive, S32 collapseId, F32 maxError)
{
    SimplifyEdge* E = edges.getPtr();
    SimplifyClass* C = classes.getPtr();
    const SimplifyClass& vr = C[r];
    Vec2i* live = near.getPtr();
    S32 out = 0;
    for (S32 k = 0; k < numLive; k++)
    {
        S32 id = live[k].x, n = live[k].y;
        if (n == r || C[n].seen == collapseId)
        {
            heap.removeIfIn(id);
            E[id].a = Dropped;
            continue;
        }
        C[n].seen = collapseId;
        E[id].a = r;
        E[id].b = n;
        F32 c = edgeCost(vr, C[n]);
        S32 slot = heap.slotOf(id);
        if (!(c <= maxError))
        {
            if (slot != NotInHeap)
                heap.remove(id);
        }
        else if (slot == NotInHeap)
            heap.push(id, c);
        else
            heap.update(id, c);
        live[out++].x = id;
    }
    return out;
}

// The kept ids become r's list, other's list empties. A list that outgrows its inline room or its own block (when r
// had one) gets a new block at the end of the pool, twice its size.
inline void Simplifier::storeEdgeList(S32 r, S32 other, bool ownBlock, S32 numKept)
{
    SimplifyClass& vr = classes[r];
    classes[other].listSize = 0;
    vr.listSize = numKept;
    if (numKept > InlineEdges && !(ownBlock && vr.listCapacity >= numKept))
    {
        vr.listStart = edgePool.getSize();
        vr.listCapacity = numKept * 2;
        edgePool.resize(vr.listStart + vr.listCapacity);
    }
    S32* merged = edgesOf(vr, edgePool.getPtr());
    const Vec2i* live = near.getPtr();
    for (S32 k = 0; k < numKept; k++)
        merged[k] = live[k].x;
}

// Drop triangles that lost an edge; their collapsed corners share one attribute class.
void Simplifier::dropCollapsedTriangles(void)
{
    // Final position class of every vertex, found once.
    S32* rep = posParent.getPtr();
    for (S32 i = 0; i < nv; i++)
        rep[i] = findRoot(rep, i);
    S32* attr = attrParent.getPtr();
    for (S32 s = 0; s < mesh.numSubmeshes(); s++)
    {
        Array<Vec3i>& tris = mesh.mutableIndices(s);
        for (S32 j = tris.getSize() - 1; j >= 0; j--)
        {
            Vec3i t = tris[j];
            S32 c0 = rep[t.x], c1 = rep[t.y], c2 = rep[t.z];
            if (c0 != c1 && c1 != c2 && c2 != c0)
                continue;
            if (c0 == c1) join(attr, t.x, t.y);
            if (c1 == c2) join(attr, t.y, t.z);
            if (c2 == c0) join(attr, t.z, t.x);
            tris.removeSwap(j);
        }
        tris.compact();
    }
    for (S32 i = 0; i < nv; i++)
        attr[i] = findRoot(attr, i);     // from here on, every vertex points at its class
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
                S32 c = attrParent[tris[j][k]];
                if (outIndex[c] == -1)
                    outIndex[c] = numOut++;
                tris[j][k] = outIndex[c];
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
    // F32 attributes are read in place, with the defaults that MeshBase::getVertexAttrib gives.
    S32 stride = mesh.vertexStride();
    const U8* bytes = mesh.getVertexPtr();
    for (S32 i = 0; i < nv; i++)
    {
        S32 o = outIndex[attrParent[i]];
        if (o == -1)
            continue;
        counts[o]++;
        posOf[o] = posParent[i];
        for (S32 a = 0; a < na; a++)
        {
            if (a == posAttrib)
                continue;
            const VertexAttrib& at = mesh.attrib(a);
            Vec4d& sum = sums[o * na + a];
            if (at.format != AttribFormat_F32 || at.numBytes <= 0)
            {
                sum += Vec4d(mesh.getVertexAttrib(i, a));
                continue;
            }
            F32 v[4] = { 0.0f, 0.0f, 0.0f, 1.0f };
            memcpy(v, bytes + (size_t)i * (size_t)stride + at.offset, sizeof(F32) * (size_t)((at.length < 4) ? at.length : 4));
            sum += Vec4d(v[0], v[1], v[2], v[3]);
        }
    }

    mesh.resetVertices(numOut);
    for (S32 o = 0; o < numOut; o++)
        for (S32 a = 0; a < na; a++)
        {
            Vec4f v;
            if (a == posAttrib)
                v = Vec4f(classes[posOf[o]].pos, 1.0f);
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
