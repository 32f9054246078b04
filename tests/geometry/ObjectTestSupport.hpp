// geometry/ObjectTestSupport.hpp: programs, buffer read-back and GL state checks shared by the drawable-object tests.
#pragma once

#include "geometry/ObjectVertexArray.hpp"
#include "mesh/MeshTestUtil.hpp"
#include "support/GLTestContext.hpp"

#include <gtest/gtest.h>

#include <vector>

// Queries the import table does not carry; libGL exports them for the current context.
extern "C"
{
GLboolean glIsVertexArray(GLuint array);
GLboolean glIsBuffer(GLuint buffer);
}

namespace FW
{

// Position from attribute 0 through "toWorldUniform" (identity unless set), a solid colour out.
inline GLContext::Program* makeFlatProgram(void)
{
    return new GLContext::Program(
        "#version 330\n"
        "layout(location = 0) in vec3 position;\n"
        "uniform mat4 toWorldUniform = mat4(1.0);\n"
        "uniform mat4 normalToWorldUniform = mat4(1.0);\n"
        "void main() { gl_Position = toWorldUniform * vec4(position, 1.0) + normalToWorldUniform[3] * 0.0; gl_PointSize = 1.0; }\n",
        "#version 330\n"
        "layout(location = 0) out vec4 color;\n"
        "void main() { color = vec4(1.0, 0.5, 0.0, 1.0); }\n");
}

// The first count values of type T in the object's vertex buffer.
template <class T> std::vector<T> readVertexBuffer(const ObjectVertexArray& va, S64 count)
{
    std::vector<T> out((size_t)count);
    glBindBuffer(GL_ARRAY_BUFFER, va.getVertexBuffer());
    glGetBufferSubData(GL_ARRAY_BUFFER, 0, (GLsizeiptr)(count * (S64)sizeof(T)), out.data());
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return out;
}

// Clears the offscreen target of the given size to transparent black.
inline void clearTarget(S32 size)
{
    GLTestContext::bindFramebuffer(size, size);
    glViewport(0, 0, size, size);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
}

// How many pixels of the size x size target are not the clear colour.
inline S32 countLitPixels(S32 size)
{
    std::vector<U8> px((size_t)(size * size * 4));
    glReadPixels(0, 0, size, size, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    S32 lit = 0;
    for (size_t i = 0; i < px.size(); i += 4)
        lit += (px[i] | px[i + 1] | px[i + 2] | px[i + 3]) ? 1 : 0;
    return lit;
}

// What a draw must not leave behind for the next one.
inline void expectCleanState(const char* what)
{
    GLint v = -1;
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &v);
    EXPECT_EQ(0, v) << what << ": vertex array still bound";
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &v);
    EXPECT_EQ(0, v) << what << ": array buffer still bound";
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &v);
    EXPECT_EQ(0, v) << what << ": texture still bound";
    GLfloat width = 0.0f;
    glGetFloatv(GL_LINE_WIDTH, &width);
    EXPECT_EQ(1.0f, width) << what << ": line width";
    EXPECT_FALSE(anyAttribArrayEnabled()) << what << ": attribute array left enabled";
    EXPECT_EQ(GL_NO_ERROR, (S32)glGetError()) << what;
}

} // namespace FW
