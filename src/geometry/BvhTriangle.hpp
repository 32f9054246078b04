// geometry/BvhTriangle.hpp: self-contained triangle records that every BVH of the geometry module works on.
#pragma once

#include "base/Math.hpp"
#include "mesh/Mesh.hpp"

#include <vector>

namespace FW
{

// One triangle with everything a ray test needs, so that builders and walks never go back to the mesh.
// For a world point x, worldToLocal * x + worldToLocalOffset = (u, v, w) with x = p0 + u e1 + v e2 + w n
// (e1 = p1 - p0, e2 = p2 - p0, n the unit normal): the point lies in the triangle when w = 0, u, v >= 0, u + v <= 1.
struct BvhTriangle
{
    MeshVertex      vertices[3]         = {};           // corners 0, 1, 2 in the order of the index triple
    const Material* material            = nullptr;      // the submesh's material; not owned, dangles once the submeshes are resized
    Vec3i           indices;                            // mesh vertex indices of the corners
    Mat3f           worldToLocal;                       // inverse of the columns (e1, e2, n); zero for a degenerate triangle
    Vec3f           worldToLocalOffset;                 // -(worldToLocal * p0)
};

// Empties triangles (keeping capacity) and fills it with the mesh's triangles grouped by submesh, in index order;
// materials gets one entry per submesh. Corners are read through the mesh's F32 position, normal, texture coordinate
// and colour attributes (missing ones give zeros). A triangle with an index outside [0, numVertices) is skipped
// and sets the thread's error "meshToTriangles(): Vertex index out of range in submesh %d!".
void            meshToTriangles     (const MeshBase& mesh, std::vector<BvhTriangle>& triangles, std::vector<const Material*>& materials);

// Returns the record with corners a, b, c and its transform; material and indices are left for the caller.
BvhTriangle     makeBvhTriangle     (const MeshVertex& a, const MeshVertex& b, const MeshVertex& c);

// Returns the unit normal of the corner positions (not of the stored normals); (0, 0, 0) for a degenerate triangle.
Vec3f           triangleNormal      (const BvhTriangle& tri);

// Returns the transform into the triangle's frame: the matrix (zero when singular) and the offset.
struct BvhTriangleTransform
{
    Mat3f           worldToLocal;
    Vec3f           worldToLocalOffset;
};
BvhTriangleTransform triangleTransform(const Vec3f& p0, const Vec3f& p1, const Vec3f& p2, const Vec3f& n);

} // namespace FW
