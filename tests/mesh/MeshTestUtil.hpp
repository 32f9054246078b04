// mesh/MeshTestUtil.hpp: small helpers shared by the mesh tests (tiny meshes, a stand-in GL context).
#pragma once

#include "mesh/Mesh.hpp"
#include "support/GLState.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <string>

namespace FW
{

// A quad of two triangles over ObjVertex, with distinct positions, normals and texture coordinates.
inline Mesh<ObjVertex>* makeQuad(void)
{
    Mesh<ObjVertex>* m = new Mesh<ObjVertex>;
    for (S32 i = 0; i < 4; i++)
    {
        ObjVertex v;
        v.p = Vec3f((F32)(i & 1), (F32)(i >> 1), 0.0f);
        v.n = Vec3f(0.0f, 0.0f, 1.0f);
        v.t = Vec2f((F32)(i & 1), (F32)(i >> 1));
        m->addVertex(v);
    }
    S32 sm = m->addSubmesh();
    m->mutableIndices(sm).add(Vec3i(0, 1, 3));
    m->mutableIndices(sm).add(Vec3i(0, 3, 2));
    return m;
}

} // namespace FW

#include "gpu/GLContext.hpp"

namespace FW
{

// The headless fixture makes no GLContext object. The calls under test use only its enabled-attribute count
// (GLContext::setAttrib, GLContext::resetAttribs), so a zeroed record of the class, which has no virtual
// functions, stands in for the context.
inline GLContext* headlessGLContext(void)
{
    alignas(GLContext) static unsigned char s_storage[sizeof(GLContext)] = {};
    return reinterpret_cast<GLContext*>(s_storage);
}

// A rectangle [x0, x1] x [y0, y1] at depth z as a new submesh of an ObjVertex mesh, facing +z.
inline void addRect(Mesh<ObjVertex>& m, F32 x0, F32 y0, F32 x1, F32 y1, F32 z)
{
    S32 base = m.numVertices();
    for (S32 i = 0; i < 4; i++)
    {
        ObjVertex v;
        v.p = Vec3f((i & 1) ? x1 : x0, (i & 2) ? y1 : y0, z);
        v.n = Vec3f(0, 0, 1);
        v.t = Vec2f((F32)(i & 1), (F32)(i >> 1));
        m.addVertex(v);
    }
    S32 sm = m.addSubmesh();
    m.mutableIndices(sm).add(Vec3i(base, base + 1, base + 3));
    m.mutableIndices(sm).add(Vec3i(base, base + 3, base + 2));
}

} // namespace FW
