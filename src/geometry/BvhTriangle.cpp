// geometry/BvhTriangle.cpp: converting meshes to triangle records and the per-triangle transform.
#include "geometry/BvhTriangle.hpp"

#include "base/Error.hpp"

namespace FW
{

namespace
{

// Index of the first F32 attribute of that type, or -1.
S32 findF32Attrib(const MeshBase& mesh, S32 type)
{
    // Passing i back moves the search on to the next attribute of the type, so one stored in
    // another format is passed over instead of ending the search.
    for (S32 i = mesh.findAttrib(type); i != -1; i = mesh.findAttrib(type, i))
        if (mesh.attrib(i).format == AttribFormat_F32)
            return i;
    return -1;
}

// An attribute of -1 reads as the default vector, so meshes without that attribute need no special
// case. The callers use at most xyz of the result.
Vec4f readAttrib(const MeshBase& mesh, S32 vertex, S32 attrib)
{
    return (attrib == -1) ? Vec4f() : mesh.getVertexAttrib(vertex, attrib);
}

} // namespace

// The cross product of the edges from corner 0 gives the direction, so swapping two corners flips
// the normal. With e1 = (2, 0, 0) and e2 = (0, 3, 0), c is (0, 0, 6), len is 6 and the result is
// (0, 0, 1). The zero test keeps collinear or coincident corners from dividing by zero.
Vec3f triangleNormal(const BvhTriangle& tri)
{
    Vec3f e1 = tri.vertices[1].p - tri.vertices[0].p;
    Vec3f e2 = tri.vertices[2].p - tri.vertices[0].p;
    Vec3f c = cross(e1, e2);
    F32 len = std::sqrt(dot(c, c));
    return (len != 0.0f) ? c * (1.0f / len) : Vec3f();
}

// The offset is chosen so that p0 maps to the origin; p1 then maps to (1, 0, 0) and p2 to (0, 1,
// 0). For p0 = (1, 0, 0), p1 = (3, 0, 0), p2 = (1, 4, 0), n = (0, 0, 1) the rows are (0.5, 0, 0),
// (0, 0.25, 0), (0, 0, 1) and the offset is (-0.5, 0, 0), so the point (2, 1, 0) gives u = 0.5, v
// = 0.25, w = 0.
BvhTriangleTransform triangleTransform(const Vec3f& p0, const Vec3f& p1, const Vec3f& p2, const Vec3f& n)
{
    Mat3f m;
    m.setCol(0, p1 - p0);
    m.setCol(1, p2 - p0);
    m.setCol(2, n);
    BvhTriangleTransform r;
    r.worldToLocal = m.inverted();
    for (int i = 0; i < 3; i++)
        r.worldToLocalOffset[i] = -dot(r.worldToLocal.getRow(i), p0);
    return r;
}

BvhTriangle makeBvhTriangle(const MeshVertex& a, const MeshVertex& b, const MeshVertex& c)
{
    BvhTriangle t;
    t.vertices[0] = a;
    t.vertices[1] = b;
    t.vertices[2] = c;
    // The corners must already be stored, since triangleNormal reads them from t.
    BvhTriangleTransform x = triangleTransform(a.p, b.p, c.p, triangleNormal(t));
    t.worldToLocal = x.worldToLocal;
    t.worldToLocalOffset = x.worldToLocalOffset;
    return t;
}

void meshToTriangles(const MeshBase& mesh, std::vector<BvhTriangle>& triangles, std::vector<const Material*>& materials)
{
    triangles.clear();
    // The clamp keeps a negative count from turning into a huge size_t.
    triangles.reserve((size_t)std::max(mesh.numTriangles(), 0));
    materials.assign((size_t)mesh.numSubmeshes(), nullptr);

    // Attributes by meaning rather than by fixed offset, so that meshes of any layout (binary files,
    // ColoredVertex) give the right corners; for MeshVertex and ObjVertex this reads the same bytes.
    S32 posAttrib = findF32Attrib(mesh, AttribType_Position);
    S32 normalAttrib = findF32Attrib(mesh, AttribType_Normal);
    S32 texAttrib = findF32Attrib(mesh, AttribType_TexCoord);
    S32 colorAttrib = findF32Attrib(mesh, AttribType_Color);
    S32 numVertices = mesh.numVertices();
    bool reported = false;

    for (S32 si = 0; si < mesh.numSubmeshes(); si++)
    {
        const Material* mat = &mesh.material(si);
        if (mesh.hasCpuData() && mesh.submesh(si).indices)
        {
            const Array<Vec3i>& idx = mesh.indices(si);
            for (S32 j = 0; j < idx.getSize(); j++)
            {
                Vec3i tri = idx[j];
                // Tested before any corner is read, because the indices go straight into the
                // vertex lookup below.
                if (tri.x < 0 || tri.y < 0 || tri.z < 0 || tri.x >= numVertices || tri.y >= numVertices || tri.z >= numVertices)
                {
                    // The flag lives outside the submesh loop, so the error names the first
                    // submesh with a bad index and later ones are skipped silently.
                    if (!reported)
                        setError("meshToTriangles(): Vertex index out of range in submesh %d!", si);
                    reported = true;
                    continue;
                }

                MeshVertex corners[3];
                for (int k = 0; k < 3; k++)
                {
                    corners[k].p = readAttrib(mesh, tri[k], posAttrib).getXYZ();
                    corners[k].n = readAttrib(mesh, tri[k], normalAttrib).getXYZ();
                    corners[k].t = readAttrib(mesh, tri[k], texAttrib).getXY();
                    corners[k].c = readAttrib(mesh, tri[k], colorAttrib).getXYZ();
                }
                BvhTriangle t = makeBvhTriangle(corners[0], corners[1], corners[2]);
                t.material = mat;
                t.indices = tri;
                triangles.push_back(t);
            }
        }
        // Outside the index test, so a submesh without triangles still gets its material and the
        // entries stay aligned with the submesh numbers.
        materials[(size_t)si] = mat;
    }
}

} // namespace FW
