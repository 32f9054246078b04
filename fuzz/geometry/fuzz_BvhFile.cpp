// fuzz/geometry/fuzz_BvhFile.cpp: feeds arbitrary bytes to the BVH loader and casts rays through what it accepts.
#include "base/Error.hpp"
#include "base/Stream.hpp"
#include "geometry/Bvh.hpp"
#include "geometry/QuadBvh.hpp"

#include "BvhFuzzInput.hpp"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{

std::vector<FW::U8> savedBytes(const FW::Bvh& bvh)
{
    FW::MemoryOutputStream out;
    bvh.save(out);
    return std::vector<FW::U8>(out.getPtr(), out.getPtr() + out.getSize());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    using namespace FW;
    if (size == 0)
        return 0;
    std::vector<BvhTriangle> tris(bvhFuzzTriangles().begin(), bvhFuzzTriangles().begin() + (data[0] % 64));
    clearError();
    MemoryInputStream in(data + 1, (S32)(size - 1));
    Bvh bvh(&tris, in);
    bool failed = hasError();
    clearError();
    if (failed != bvh.nodes.empty())
        abort(); // an error must leave an empty tree, and an empty tree must come with an error
    if (failed)
        return 0;

    // What was accepted saves to a file no longer than the input (unreached nodes are dropped), which loads again
    // and saves to the same bytes; it answers rays within its triangles.
    std::vector<U8> out = savedBytes(bvh);
    if (out.size() > size - 1)
        abort();
    MemoryInputStream again(out.data(), (S32)out.size());
    Bvh reloaded(&tris, again);
    if (hasError() || savedBytes(reloaded) != out)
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
