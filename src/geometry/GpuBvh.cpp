// geometry/GpuBvh.cpp: the depth-first hit/miss layout and the buffer upload.
#include "geometry/GpuBvh.hpp"

#include "base/Imports.hpp"

#include <cstdio>

namespace FW
{

namespace
{

const U32 ShaderStorageBuffer   = 0x90D2;   // GL_SHADER_STORAGE_BUFFER
const U32 DynamicCopy           = 0x88EA;   // GL_DYNAMIC_COPY
const U32 MapWriteInvalidate    = 0x000A;   // GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT

struct LayoutEntry
{
    S64 node;
    S32 miss;
};

} // namespace

GpuBvh::GpuBvh(const SplitBvh& bvh)
:   triangles(bvh.triangles)
{
    triangleIndices.resize((size_t)bvh.leafReferenceCount);
    nodes.resize((size_t)bvh.nodeCount);
    if (bvh.nodeCount == 0)
        return;

    // The stack is walked in the same order as the depth-first order itself, so the node taken at step k is the
    // k-th node of the order and the (k+1)-th is the one taken next: it is known once the current step is done.
    std::vector<LayoutEntry> stack;
    stack.reserve(128);
    stack.push_back({ 0, -1 });
    nodes[0].parent = -1;
    size_t c = 0;
    S64 prev = -1;

    while (!stack.empty())
    {
        LayoutEntry e = stack.back();
        S64 i = e.node;
        const SplitBvhNode& src = bvh.nodes[(size_t)i];
        GpuBvhNode& dst = nodes[(size_t)i];
        if (prev != -1)
            nodes[(size_t)prev].hit = (S32)i;
        for (int k = 0; k < 3; k++)
        {
            dst.min[k] = src.min[k];
            dst.max[k] = src.max[k];
        }
        dst.child = src.child & 0x7FFFFFFF;
        dst.hit = -1;

        if (src.isLeaf())
        {
            dst.first = (S32)c;
            dst.end = (S32)(c + src.references.size());
            for (S32 r : src.references)
                triangleIndices[c++] = bvh.references[(size_t)r].triangle;
            stack.pop_back();
            // A leaf's miss equals its hit, the next node taken; patched with the hit link below.
            dst.miss = -2;
        }
        else
        {
            S32 f = dst.child;
            dst.first = -1;
            dst.end = 0;
            dst.miss = e.miss;
            stack.back() = { (S64)f + 1, e.miss };
            stack.push_back({ (S64)f, f + 1 });
            nodes[(size_t)f].parent = (S32)i;
            nodes[(size_t)f + 1].parent = (S32)i;
        }
        prev = i;
    }

    for (GpuBvhNode& n : nodes)
        if (n.miss == -2)
            n.miss = n.hit;
}

GpuBvhTriangle GpuBvh::toGpu(const BvhTriangle& tri)
{
    GpuBvhTriangle g;
    g.p0 = Vec4f(tri.vertices[0].p, 0.0f);
    g.p1 = Vec4f(tri.vertices[1].p, 0.0f);
    g.p2 = Vec4f(tri.vertices[2].p, 0.0f);
    g.uv01 = Vec4f(tri.vertices[0].t.x, tri.vertices[0].t.y, tri.vertices[1].t.x, tri.vertices[1].t.y);
    g.uv2 = Vec4f(tri.vertices[2].t.x, tri.vertices[2].t.y, 0.0f, 0.0f);
    return g;
}

GpuBvhBuffers GpuBvh::upload(void) const
{
    GpuBvhBuffers b;

    glGenBuffers(1, &b.nodes);
    glBindBuffer(ShaderStorageBuffer, b.nodes);
    glBufferData(ShaderStorageBuffer, (GLsizeiptr)(nodes.size() * sizeof(GpuBvhNode)), nodes.data(), DynamicCopy);

    glGenBuffers(1, &b.triangleIndices);
    glBindBuffer(ShaderStorageBuffer, b.triangleIndices);
    glBufferData(ShaderStorageBuffer, (GLsizeiptr)(triangleIndices.size() * sizeof(S32)), triangleIndices.data(), DynamicCopy);

    size_t numTris = triangles ? triangles->size() : 0;
    GLsizeiptr bytes = (GLsizeiptr)(numTris * sizeof(GpuBvhTriangle));
    glGenBuffers(1, &b.triangles);
    glBindBuffer(ShaderStorageBuffer, b.triangles);
    glBufferData(ShaderStorageBuffer, bytes, nullptr, DynamicCopy);
    if (numTris != 0) // a zero-length map is an OpenGL error
    {
        GpuBvhTriangle* mapped = (GpuBvhTriangle*)glMapBufferRange(ShaderStorageBuffer, 0, bytes, MapWriteInvalidate);
        bool ok = false;
        if (mapped)
        {
            for (size_t i = 0; i < numTris; i++)
                mapped[i] = toGpu((*triangles)[i]);
            ok = (glUnmapBuffer(ShaderStorageBuffer) != 0);
        }
        if (!ok)
        {
            // No mapping, or the contents were lost while mapped: write them from a CPU copy instead.
            std::vector<GpuBvhTriangle> staging(numTris);
            for (size_t i = 0; i < numTris; i++)
                staging[i] = toGpu((*triangles)[i]);
            glBufferSubData(ShaderStorageBuffer, 0, bytes, staging.data());
        }
    }

    glBindBuffer(ShaderStorageBuffer, 0);
    b.spare = 0;
    return b;
}

void GpuBvh::printLinks(void) const
{
    for (S64 i = nodes.empty() ? -1 : 0; i != -1; i = nodes[(size_t)i].hit)
    {
        const GpuBvhNode& n = nodes[(size_t)i];
        std::printf("%lld -> HIT: %d, MISS: %d\n", (long long)i, n.hit, n.miss);
        std::fflush(stdout);
        std::printf("\t -> HIT: %d, MISS: %d\n", n.hit, n.miss);
        std::fflush(stdout);
    }
}

} // namespace FW
