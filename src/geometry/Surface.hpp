// geometry/Surface.hpp: the CPU triangle mesh that signed-distance meshing and the sweep generators produce.
#pragma once

#include "base/Math.hpp"

#include <vector>

namespace FW
{

// A plain value: copying copies every array. Each generator says which arrays it fills; faces index positions.
struct Surface
{
    std::vector<Vec3f>  positions;
    std::vector<Vec3f>  normals;        // one per position where filled, in the same order
    std::vector<Vec3f>  curvatures;     // filled only by the sweep generators
    std::vector<Vec2f>  texCoords;      // one per position where present; empty after surfRev
    std::vector<Vec3i>  faces;          // three indices into positions per triangle
};

} // namespace FW
