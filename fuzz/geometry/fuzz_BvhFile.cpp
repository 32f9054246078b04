// fuzz/geometry/fuzz_BvhFile.cpp: feeds arbitrary bytes to the BVH loader and casts rays through what it accepts.
#include "base/Error.hpp"
#include "base/Stream.hpp"
#include "geometry/Bvh.hpp"
#include "geometry/QuadBvh.hpp"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{

// The first byte chooses how many of these triangles the file is read against (0 to 63).
const std::vector<FW::BvhTriangle>& triangles(void)
{
    static std::vector<FW::BvhTriangle> tris = []
    {
        std::vector<FW::BvhTriangle> t;
        for (int i = 0; i < 64; i++)
        {
            FW::MeshVertex v[3];
            FW::F32 x = (FW::F32)(i % 8), y = (FW::F32)(i / 8);
            v[0].p = FW::Vec3f(x, y, 0);
            v[1].p = FW::Vec3f(x + 1, y, 0.5f);
            v[2].p = FW::Vec3f(x, y + 1, 1);
            t.push_back(FW::makeBvhTriangle(v[0], v[1], v[2]));
        }
        return t;
    }();
    return tris;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    using namespace FW;
    if (size == 0)
        return 0;
    std::vector<BvhTriangle> tris(triangles().begin(), triangles().begin() + (data[0] % 64));
    clearError();
    MemoryInputStream in(data + 1, (S32)(size - 1));
    Bvh bvh(&tris, in);
    bool failed = hasError();
    clearError();
    if (failed != bvh.nodes.empty())
        abort(); // an error must leave an empty tree, and an empty tree must come with an error
    if (failed)
        return 0;

    // What was accepted saves to the same bytes and answers rays within its triangles.
    MemoryOutputStream out;
    bvh.save(out);
    if ((size_t)out.getSize() > size - 1 || std::memcmp(out.getPtr(), data + 1, (size_t)out.getSize()) != 0)
        abort();
    QuadBvh quad(bvh);
    for (int i = 0; i < 16; i++)
    {
        Vec3f o((F32)(i % 4) * 2.0f + 0.3f, (F32)(i / 4) * 2.0f + 0.3f, -1.0f), d(0.01f * (F32)i, 0.0f, 1.0f);
        F32 t = 1e30f, u, v, qt = 1e30f, qu, qv;
        S32 tri = -1, qtri = -1;
        bool hit = bvh.intersect(o, d, t, u, v, tri);
        bool qhit = quad.intersect(o, d, qt, qu, qv, qtri);
        if ((hit && (tri < 0 || (size_t)tri >= tris.size())) || (qhit && (qtri < 0 || (size_t)qtri >= tris.size())))
            abort();
        bvh.intersectAny(o, d, 1e30f);
        quad.intersectAny(o, d, 1e30f);
    }
    return 0;
}
