// fuzz/geometry/BvhFuzzInput.hpp: the triangles the BVH file target reads its input against, shared with the corpus generator.
#pragma once

#include "geometry/BvhTriangle.hpp"

#include <vector>

namespace FW
{

// 64 triangles in an 8 x 8 grid, tilted in z; an input's first byte chooses how many of them (0 to 63) its file is
// read against, and the rest of the input is the file.
inline const std::vector<BvhTriangle>& bvhFuzzTriangles(void)
{
    static std::vector<BvhTriangle> tris = []
    {
        std::vector<BvhTriangle> t;
        for (int i = 0; i < 64; i++)
        {
            MeshVertex v[3];
            F32 x = (F32)(i % 8), y = (F32)(i / 8);
            v[0].p = Vec3f(x, y, 0);
            v[1].p = Vec3f(x + 1, y, 0.5f);
            v[2].p = Vec3f(x, y + 1, 1);
            t.push_back(makeBvhTriangle(v[0], v[1], v[2]));
        }
        return t;
    }();
    return tris;
}

} // namespace FW
