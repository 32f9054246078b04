// geometry/BvhBenchSupport.hpp: the generated meshes of the BVH benchmarks and Embree's builder with its tree measured.
#pragma once

#include "base/Error.hpp"
#include "geometry/BvhTriangle.hpp"
#include "mesh/Mesh.hpp"

#include <embree3/rtcore.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace FW
{
namespace bench
{

// [SECTION] Generated meshes

inline BvhTriangle tri(const Vec3f& a, const Vec3f& b, const Vec3f& c)
{
    MeshVertex v[3];
    v[0].p = a;
    v[1].p = b;
    v[2].p = c;
    return makeBvhTriangle(v[0], v[1], v[2]);
}

// A bumpy sphere tessellated into about n triangles: a closed surface with many long thin triangles near the poles.
inline std::vector<BvhTriangle> makeSphere(int n)
{
    int rings = std::max(2, (int)std::sqrt((F64)n / 4.0));
    int segs = std::max(3, n / (2 * rings));
    auto at = [&](int r, int s)
    {
        F32 th = 3.1415927f * (F32)r / (F32)rings, ph = 6.2831855f * (F32)(s % segs) / (F32)segs;
        F32 rad = 1.0f + 0.05f * std::sin(7.0f * ph) * std::sin(5.0f * th);
        return Vec3f(rad * std::sin(th) * std::cos(ph), rad * std::cos(th), rad * std::sin(th) * std::sin(ph));
    };
    std::vector<BvhTriangle> tris;
    tris.reserve((size_t)(2 * rings * segs));
    for (int r = 0; r < rings; r++)
        for (int s = 0; s < segs; s++)
        {
            tris.push_back(tri(at(r, s), at(r + 1, s), at(r + 1, s + 1)));
            tris.push_back(tri(at(r, s), at(r + 1, s + 1), at(r, s + 1)));
        }
    return tris;
}

// A terrain-like height field over [-1, 1]^2 in about n triangles.
inline std::vector<BvhTriangle> makeGrid(int n)
{
    int side = std::max(2, (int)std::sqrt((F64)n / 2.0));
    auto at = [&](int i, int j)
    {
        F32 x = -1.0f + 2.0f * (F32)i / (F32)side, z = -1.0f + 2.0f * (F32)j / (F32)side;
        F32 h = 0.15f * std::sin(3.0f * x) * std::cos(4.0f * z) + 0.05f * std::sin(17.0f * x + 5.0f * z) + 0.02f * std::cos(41.0f * z - 23.0f * x);
        return Vec3f(x, h, z);
    };
    std::vector<BvhTriangle> tris;
    tris.reserve((size_t)(2 * side * side));
    for (int i = 0; i < side; i++)
        for (int j = 0; j < side; j++)
        {
            tris.push_back(tri(at(i, j), at(i + 1, j), at(i + 1, j + 1)));
            tris.push_back(tri(at(i, j), at(i + 1, j + 1), at(i, j + 1)));
        }
    return tris;
}

// A soup: random small triangles in a cube plus 2 % long thin ones across it, the case spatial splits are made for.
inline std::vector<BvhTriangle> makeSoup(int n)
{
    std::mt19937 rng(12345);
    std::uniform_real_distribution<F32> u(0.0f, 1.0f), s(-0.01f, 0.01f);
    std::vector<BvhTriangle> tris;
    tris.reserve((size_t)n);
    for (int i = 0; i < n; i++)
    {
        if (i % 50 == 0)
        {
            Vec3f a(u(rng), u(rng), u(rng)), b(u(rng), u(rng), u(rng));
            tris.push_back(tri(a, b, b + Vec3f(s(rng), s(rng), s(rng))));
            continue;
        }
        Vec3f c(u(rng), u(rng), u(rng));
        tris.push_back(tri(c + Vec3f(s(rng), s(rng), s(rng)), c + Vec3f(s(rng), s(rng), s(rng)), c + Vec3f(s(rng), s(rng), s(rng))));
    }
    return tris;
}

// The demo's box mesh scaled by 2, read from the working directory (run from the repository root after
// scripts/content.sh); empty when it cannot be read.
inline std::vector<BvhTriangle> makeBox(void)
{
    clearError();
    std::unique_ptr<MeshBase> mesh(importMesh("assets/demo_box/simple_box.obj"));
    std::vector<BvhTriangle> tris;
    if (!mesh || hasError())
    {
        clearError();
        return tris;
    }
    Mat4f scale;
    for (int k = 0; k < 3; k++)
        scale.set(k, k, 2.0f);
    mesh->xformPositions(scale);
    std::vector<const Material*> materials;
    meshToTriangles(*mesh, tris, materials);
    return tris;
}

enum MeshKind { Mesh_Sphere, Mesh_Soup, Mesh_Grid, Mesh_Box };

inline const char* meshName(int kind)
{
    static const char* const names[] = { "sphere", "soup", "grid", "box" };
    return names[kind];
}

// The mesh of a kind and size, made once per process.
inline const std::vector<BvhTriangle>& mesh(int kind, int n)
{
    static std::vector<BvhTriangle> cache[4][4];
    int slot = (n <= 10000) ? 0 : (n <= 100000) ? 1 : (n <= 300000) ? 2 : 3;
    std::vector<BvhTriangle>& v = cache[kind][kind == Mesh_Box ? 0 : slot];
    if (v.empty())
        v = (kind == Mesh_Sphere) ? makeSphere(n) : (kind == Mesh_Soup) ? makeSoup(n) : (kind == Mesh_Grid) ? makeGrid(n) : makeBox();
    return v;
}

// [SECTION] Embree's builder, its tree measured with the same SAH as SplitBvh::sahCost and Bvh::sahCost

struct ENode
{
    bool    leaf;
    ENode*  children[2];
    RTCBounds bounds[2];
    S32     count;
};

inline F64 area(const RTCBounds& b)
{
    F64 ex = b.upper_x - b.lower_x, ey = b.upper_y - b.lower_y, ez = b.upper_z - b.lower_z;
    return 2.0 * ((ey + ez) * ex + ey * ez);
}

inline void* createNode(RTCThreadLocalAllocator alloc, unsigned int, void*)
{
    ENode* n = (ENode*)rtcThreadLocalAlloc(alloc, sizeof(ENode), 16);
    n->leaf = false;
    n->count = 0;
    return n;
}

inline void setChildren(void* node, void** children, unsigned int count, void*)
{
    for (unsigned int i = 0; i < count; i++)
        ((ENode*)node)->children[i] = (ENode*)children[i];
}

inline void setBounds(void* node, const RTCBounds** bounds, unsigned int count, void*)
{
    for (unsigned int i = 0; i < count; i++)
        ((ENode*)node)->bounds[i] = *bounds[i];
}

inline void* createLeaf(RTCThreadLocalAllocator alloc, const RTCBuildPrimitive* prims, size_t count, void*)
{
    ENode* n = (ENode*)rtcThreadLocalAlloc(alloc, sizeof(ENode), 16);
    n->leaf = true;
    n->count = (S32)count;
    n->bounds[0] = RTCBounds{ prims[0].lower_x, prims[0].lower_y, prims[0].lower_z, 0, prims[0].upper_x, prims[0].upper_y, prims[0].upper_z, 0 };
    return n;
}

// Clips the triangle against the plane exactly (each side's box is the box of its polygon piece), then with the
// primitive's own box, as Embree's own triangle splitter does.
inline void splitPrimitive(const RTCBuildPrimitive* prim, unsigned int dim, float pos, RTCBounds* lb, RTCBounds* rb, void* user)
{
    const BvhTriangle& t = (*(const std::vector<BvhTriangle>*)user)[prim->primID];
    F32 lo[2][3], hi[2][3];
    for (int s = 0; s < 2; s++)
        for (int k = 0; k < 3; k++)
        {
            lo[s][k] = INFINITY;
            hi[s][k] = -INFINITY;
        }
    auto grow = [&](int side, const Vec3f& p)
    {
        for (int k = 0; k < 3; k++)
        {
            lo[side][k] = std::min(lo[side][k], p[k]);
            hi[side][k] = std::max(hi[side][k], p[k]);
        }
    };
    for (int e = 0; e < 3; e++)
    {
        Vec3f a = t.vertices[e].p, b = t.vertices[(e + 1) % 3].p;
        if (a[dim] <= pos) grow(0, a);
        if (a[dim] >= pos) grow(1, a);
        if ((a[dim] < pos && b[dim] > pos) || (a[dim] > pos && b[dim] < pos))
        {
            F32 f = (pos - a[dim]) / (b[dim] - a[dim]);
            Vec3f c = a + (b - a) * f;
            c[dim] = pos;
            grow(0, c);
            grow(1, c);
        }
    }
    const F32 plo[3] = { prim->lower_x, prim->lower_y, prim->lower_z }, phi[3] = { prim->upper_x, prim->upper_y, prim->upper_z };
    F32* out[2][2] = { { &lb->lower_x, &lb->upper_x }, { &rb->lower_x, &rb->upper_x } };
    for (int s = 0; s < 2; s++)
        for (int k = 0; k < 3; k++)
        {
            out[s][0][k] = std::max(lo[s][k], plo[k]);
            out[s][1][k] = std::min(hi[s][k], phi[k]);
        }
    lb->upper_x = std::min(lb->upper_x, (dim == 0) ? pos : lb->upper_x);
    lb->upper_y = std::min(lb->upper_y, (dim == 1) ? pos : lb->upper_y);
    lb->upper_z = std::min(lb->upper_z, (dim == 2) ? pos : lb->upper_z);
    rb->lower_x = std::max(rb->lower_x, (dim == 0) ? pos : rb->lower_x);
    rb->lower_y = std::max(rb->lower_y, (dim == 1) ? pos : rb->lower_y);
    rb->lower_z = std::max(rb->lower_z, (dim == 2) ? pos : rb->lower_z);
}

struct EmbreeStats
{
    S64 nodes = 0;
    S64 refs = 0;
    F64 sah = 0.0;
};

inline void measure(const ENode* n, const RTCBounds& box, F64 rootArea, EmbreeStats& s)
{
    s.nodes++;
    F64 a = area(box) / rootArea;
    if (n->leaf)
    {
        s.refs += n->count;
        s.sah += a * n->count;
        return;
    }
    s.sah += a;
    measure(n->children[0], n->bounds[0], rootArea, s);
    measure(n->children[1], n->bounds[1], rootArea, s);
}

inline RTCDevice device()
{
    static RTCDevice d = rtcNewDevice("threads=1,set_affinity=0");
    return d;
}

// Builds Embree's binary tree over tris with the given quality (low: Morton, medium: binned SAH, high: SAH with
// spatial splits), on one thread, and measures it. Nodes of more than maxLeafSize primitives are split, nodes of
// at most minLeafSize never are; in between the SAH decides.
inline EmbreeStats buildEmbree(const std::vector<BvhTriangle>& tris, std::vector<RTCBuildPrimitive>& prims, RTCBuildQuality quality = RTC_BUILD_QUALITY_HIGH, int maxLeafSize = 4, int minLeafSize = 1)
{
    size_t n = tris.size();
    prims.resize(2 * n); // spare capacity for the references that spatial splits add
    RTCBounds root{ INFINITY, INFINITY, INFINITY, 0, -INFINITY, -INFINITY, -INFINITY, 0 };
    for (size_t i = 0; i < n; i++)
    {
        RTCBuildPrimitive& p = prims[i];
        const Vec3f &a = tris[i].vertices[0].p, &b = tris[i].vertices[1].p, &c = tris[i].vertices[2].p;
        p.lower_x = std::min(a.x, std::min(b.x, c.x)); p.upper_x = std::max(a.x, std::max(b.x, c.x));
        p.lower_y = std::min(a.y, std::min(b.y, c.y)); p.upper_y = std::max(a.y, std::max(b.y, c.y));
        p.lower_z = std::min(a.z, std::min(b.z, c.z)); p.upper_z = std::max(a.z, std::max(b.z, c.z));
        p.geomID = 0;
        p.primID = (unsigned int)i;
        root = RTCBounds{ std::min(root.lower_x, p.lower_x), std::min(root.lower_y, p.lower_y), std::min(root.lower_z, p.lower_z), 0,
                          std::max(root.upper_x, p.upper_x), std::max(root.upper_y, p.upper_y), std::max(root.upper_z, p.upper_z), 0 };
    }
    RTCBVH bvh = rtcNewBVH(device());
    RTCBuildArguments args = rtcDefaultBuildArguments();
    args.buildQuality = quality;
    args.maxBranchingFactor = 2;
    args.maxDepth = 1024;
    args.sahBlockSize = 1;
    args.minLeafSize = (size_t)minLeafSize;
    args.maxLeafSize = (size_t)maxLeafSize;
    args.traversalCost = 1.0f;
    args.intersectionCost = 1.0f;
    args.bvh = bvh;
    args.primitives = prims.data();
    args.primitiveCount = n;
    args.primitiveArrayCapacity = prims.size();
    args.createNode = createNode;
    args.setNodeChildren = setChildren;
    args.setNodeBounds = setBounds;
    args.createLeaf = createLeaf;
    args.splitPrimitive = splitPrimitive;
    args.userPtr = (void*)&tris;
    const ENode* rootNode = (const ENode*)rtcBuildBVH(&args);
    EmbreeStats s;
    measure(rootNode, root, area(root), s);
    rtcReleaseBVH(bvh);
    return s;
}

} // namespace bench
} // namespace FW
