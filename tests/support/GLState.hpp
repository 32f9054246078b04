// support/GLState.hpp: reading OpenGL state and pixels back in tests, on whatever context is current.
#pragma once

#include "base/Imports.hpp"
#include "base/Math.hpp"

#include <vector>

// State queries that the import table does not carry; libOpenGL exports them for the current context.
extern "C"
{
void glGetVertexAttribiv(GLuint index, GLenum pname, GLint* params);
void glGetVertexAttribfv(GLuint index, GLenum pname, GLfloat* params);
void glGetVertexAttribPointerv(GLuint index, GLenum pname, void** pointer);
void glGetUniformfv(GLuint program, GLint location, GLfloat* params);
void glGetUniformiv(GLuint program, GLint location, GLint* params);
void glGetUniformuiv(GLuint program, GLint location, GLuint* params);
GLenum glCheckFramebufferStatus(GLenum target);
void glGetRenderbufferParameteriv(GLenum target, GLenum pname, GLint* params);
}

namespace FW
{

// One integer of glGetIntegerv.
inline GLint getGLInteger(GLenum pname)
{
    GLint v = 0;
    glGetIntegerv(pname, &v);
    return v;
}

// The completeness of the framebuffer bound to target (GL_FRAMEBUFFER_COMPLETE or the reason it is not).
inline GLenum framebufferStatus(GLenum target = GL_FRAMEBUFFER)
{
    return ::glCheckFramebufferStatus(target);
}

// Reads one RGBA8 pixel of the bound read framebuffer.
inline Vec4i readPixel(S32 x, S32 y)
{
    U8 p[4] = {};
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
    return Vec4i(p[0], p[1], p[2], p[3]);
}

// Level 0 of a texture as RGBA texels of the GL type, one Texel each, row 0 first; leaves no texture bound.
template <class Texel>
inline std::vector<Texel> readTextureTexels(GLuint texture, const Vec2i& size, GLenum type)
{
    std::vector<Texel> texels((size_t)size.x * size.y);
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, type, texels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return texels;
}

// Level 0 of a texture as RGBA floats, row 0 first.
inline std::vector<Vec4f> readFloatTexture(GLuint texture, const Vec2i& size) { return readTextureTexels<Vec4f>(texture, size, GL_FLOAT); }
// Level 0 of a texture as packed RGBA8 texels (0xAABBGGRR), row 0 first.
inline std::vector<U32> readByteTexture(GLuint texture, const Vec2i& size) { return readTextureTexels<U32>(texture, size, GL_UNSIGNED_BYTE); }

// Whether the generic vertex attribute array at index is enabled.
inline bool isAttribArrayEnabled(GLuint index)
{
    GLint on = 0;
    ::glGetVertexAttribiv(index, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &on);
    return on != 0;
}

// Whether any generic vertex attribute array is still enabled.
inline bool anyAttribArrayEnabled(void)
{
    GLint n = getGLInteger(GL_MAX_VERTEX_ATTRIBS);
    for (GLint i = 0; i < n; i++)
        if (isAttribArrayEnabled((GLuint)i))
            return true;
    return false;
}

} // namespace FW
