// mesh/MeshTestUtil.hpp: small helpers shared by the mesh tests (temporary directories, text files, tiny meshes).
#pragma once

#include "mesh/Mesh.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace FW
{

// A fresh directory under the system's temporary directory, removed with its contents at the end of scope.
class TempDir
{
public:
    TempDir(void)
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "fw_mesh_XXXXXX").string();
        m_path = mkdtemp(tmpl.data()) ? tmpl : std::string();
    }
    ~TempDir(void)
    {
        std::error_code ec;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ec);
    }
    std::string path(const std::string& name) const    { return m_path + "/" + name; }
    String      fwPath(const std::string& name) const  { return String(path(name).c_str()); }
    void        write(const std::string& name, const std::string& text) const
    {
        std::ofstream f(path(name), std::ios::binary);
        f << text;
    }
    std::string read(const std::string& name) const
    {
        std::ifstream f(path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }

private:
    std::string m_path;
};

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

// State queries that the import table does not carry; libOpenGL exports them for the current context.
extern "C"
{
void glGetVertexAttribiv(GLuint index, GLenum pname, GLint* params);
void glGetVertexAttribfv(GLuint index, GLenum pname, GLfloat* params);
void glGetVertexAttribPointerv(GLuint index, GLenum pname, void** pointer);
void glGetUniformfv(GLuint program, GLint location, GLfloat* params);
void glGetUniformiv(GLuint program, GLint location, GLint* params);
}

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

// Reads one RGBA8 pixel of the bound framebuffer.
inline Vec4i readPixel(S32 x, S32 y)
{
    U8 p[4] = {};
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
    return Vec4i(p[0], p[1], p[2], p[3]);
}

// Whether any generic vertex attribute array is still enabled.
inline bool anyAttribArrayEnabled(void)
{
    GLint n = 0;
    glGetIntegerv(GL_MAX_VERTEX_ATTRIBS, &n);
    for (GLint i = 0; i < n; i++)
    {
        GLint on = 0;
        ::glGetVertexAttribiv(i, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &on);
        if (on)
            return true;
    }
    return false;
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
