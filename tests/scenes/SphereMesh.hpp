// scenes/SphereMesh.hpp: the sphere the scene tests draw, in rings of latitude, with one submesh.
#pragma once

#include "base/Math.hpp"
#include "mesh/Mesh.hpp"

#include <cmath>

namespace FW
{

// A sphere of the radius around the centre: rings + 1 rows of segments + 1 vertices (normals outward, texture
// coordinates from (0, 0) at the north pole to (1, 1) at the south pole) and one submesh of the default material.
inline MeshBase* makeSphereMesh(const Vec3f& centre, F32 radius, S32 rings, S32 segments)
{
    Mesh<ObjVertex>* mesh = new Mesh<ObjVertex>;
    for (S32 j = 0; j <= rings; j++)
    {
        F32 theta = (F32)j / (F32)rings * 3.14159265f;
        for (S32 i = 0; i <= segments; i++)
        {
            F32 phi = (F32)i / (F32)segments * 6.2831853f;
            Vec3f n(std::sin(theta) * std::cos(phi), std::cos(theta), std::sin(theta) * std::sin(phi));
            mesh->addVertex({centre + n * radius, n, Vec2f((F32)i / (F32)segments, (F32)j / (F32)rings)});
        }
    }
    S32 s = mesh->addSubmesh();
    for (S32 j = 0; j < rings; j++)
        for (S32 i = 0; i < segments; i++)
        {
            S32 a = j * (segments + 1) + i;
            S32 b = a + segments + 1;
            mesh->mutableIndices(s).add(Vec3i(a, b, a + 1));
            mesh->mutableIndices(s).add(Vec3i(a + 1, b, b + 1));
        }
    return mesh;
}

} // namespace FW
