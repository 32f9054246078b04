// mesh/MeshVbo.cpp: the mesh's GPU vertex buffer (vertex bytes, then the index triples of every submesh) and its
// built-in drawing with the programs "MeshBase::draw_generic" and "MeshBase::draw_gouraud".
#include "mesh/Mesh.hpp"

#include "base/Error.hpp"
#include "base/Imports.hpp"
#include "gpu/ProgramUniform.hpp"
#include "mesh/MaterialUniforms.hpp"

#include <cstdint>
#include <cstring>

namespace FW
{

namespace
{

// Vertex half of the per-fragment lighting: position and normal go to the fragment shader in
// camera space, where the eye is at the origin. drawWithProgram looks up the uniforms and
// attributes by these exact names, and a name it does not find is skipped silently, so rename both
// sides together.
const char* const s_genericVertex = R"(#version 120
uniform mat4 posToClip;
uniform mat4 posToCamera;
uniform mat3 normalToCamera;
attribute vec3 positionAttrib;
attribute vec3 normalAttrib;
attribute vec4 vcolorAttrib;
attribute vec2 texCoordAttrib;
centroid varying vec3 positionVarying;
centroid varying vec3 normalVarying;
centroid varying vec4 colorVarying;
varying vec2 texCoordVarying;
void main()
{
    vec4 pos = vec4(positionAttrib, 1.0);
    gl_Position = posToClip * pos;
    positionVarying = (posToCamera * pos).xyz;
    normalVarying = normalToCamera * normalAttrib;
    colorVarying = vcolorAttrib;
    texCoordVarying = texCoordAttrib;
}
)";

// The light sits at the eye. A surface facing it has dot(I, N) = -1 and gets a diffuse factor of
// 1.0; one seen edge-on or from behind keeps 0.25. A diffuse texture replaces only rgb, while an
// alpha texture replaces the whole alpha, vertex colour's included, with its green channel. The
// discard comes after both, so it tests the final alpha.
const char* const s_genericFragment = R"(#version 120
uniform bool hasNormals;
uniform bool hasDiffuseTexture;
uniform bool hasAlphaTexture;
uniform vec4 diffuseUniform;
uniform vec3 specularUniform;
uniform float glossiness;
uniform sampler2D diffuseSampler;
uniform sampler2D alphaSampler;
centroid varying vec3 positionVarying;
centroid varying vec3 normalVarying;
centroid varying vec4 colorVarying;
varying vec2 texCoordVarying;
void main()
{
    vec4 d = diffuseUniform;
    if (hasDiffuseTexture)
        d.rgb = texture2D(diffuseSampler, texCoordVarying).rgb;
    d *= colorVarying;
    if (hasAlphaTexture)
        d.a = texture2D(alphaSampler, texCoordVarying).g;
    if (d.a <= 0.5)
        discard;
    vec3 I = normalize(positionVarying);
    vec3 N = normalize(normalVarying);
    float diffuseCoef = 1.0;
    float specularCoef = 0.0;
    if (hasNormals)
    {
        diffuseCoef = max(-dot(I, N), 0.0) * 0.75 + 0.25;
        specularCoef = pow(max(-dot(I, reflect(I, N)), 0.0), glossiness);
    }
    gl_FragColor = vec4(d.rgb * diffuseCoef + specularUniform * specularCoef, d.a);
}
)";

// The same lighting formula worked out per vertex and interpolated as a finished colour. It
// samples no textures and discards nothing, so alpha cutouts show as solid here.
const char* const s_gouraudVertex = R"(#version 120
uniform mat4 posToClip;
uniform mat4 posToCamera;
uniform mat3 normalToCamera;
uniform bool hasNormals;
uniform vec4 diffuseUniform;
uniform vec3 specularUniform;
uniform float glossiness;
attribute vec3 positionAttrib;
attribute vec3 normalAttrib;
attribute vec4 vcolorAttrib;
centroid varying vec4 colorVarying;
void main()
{
    vec4 pos = vec4(positionAttrib, 1.0);
    gl_Position = posToClip * pos;
    float diffuseCoef = 1.0;
    float specularCoef = 0.0;
    if (hasNormals)
    {
        vec3 I = normalize((posToCamera * pos).xyz);
        vec3 N = normalize(normalToCamera * normalAttrib);
        diffuseCoef = max(-dot(I, N), 0.0) * 0.75 + 0.25;
        specularCoef = pow(max(-dot(I, reflect(I, N)), 0.0), glossiness);
    }
    vec4 d = diffuseUniform * vcolorAttrib;
    colorVarying = vec4(d.rgb * diffuseCoef + specularUniform * specularCoef, d.a);
}
)";

const char* const s_gouraudFragment = R"(#version 120
centroid varying vec4 colorVarying;
void main()
{
    gl_FragColor = colorVarying;
}
)";

// The 0 for a format without a case tells setGLAttrib to leave the attribute alone.
GLenum glTypeOf(S32 format)
{
    switch (format)
    {
    case AttribFormat_U8:   return GL_UNSIGNED_BYTE;
    case AttribFormat_S32:  return GL_INT;
    case AttribFormat_F32:  return GL_FLOAT;
    default:                return 0;
    }
}

} // namespace

//------------------------------------------------------------------------
// [SECTION] Vertex buffer

Buffer& MeshBase::getVBO(void)
{
    // Without CPU data there is nothing to rebuild from, so the buffer is returned as it stands
    // even when it is not marked valid.
    if (m_vboValid || !m_hasCpuData)
        return m_vbo;

    // Indices start right after the vertices. With 100 vertices of stride 32, the first submesh
    // starts at byte 3200; if it has 10 triangles, the next starts at 3320. The sum is 64-bit so
    // that the size check below sees the true total.
    S64 ofs = (S64)m_numVertices * m_stride;
    for (S32 i = 0; i < m_submeshes.getSize(); i++)
    {
        Submesh& sm = m_submeshes[i];
        sm.ofsInVbo = (S32)ofs;
        // Counted in indices, as glDrawElements wants, while ofsInVbo is in bytes: 10 triangles
        // give 30 here but advance the offset by 120.
        sm.sizeInVbo = sm.indices->getSize() * 3;
        ofs += (S64)sm.indices->getSize() * 12;
    }
    // Submesh offsets are S32: a buffer of 2^31 bytes or more is refused with the out-of-memory failure, free memory or not.
    if (ofs > 0x7FFFFFFF)
        fail("Out of memory!");

    if (ofs != m_vbo.getSize())
        m_vbo.reset(ofs);

    // An empty mesh skips the upload but is still marked valid; drawWithProgram checks for the
    // zero size itself.
    if (ofs > 0)
    {
        // validSize 0: the old contents are overwritten whole, so nothing is read back first.
        m_vbo.setOwner(Buffer::Module_CPU, true, false, NULL, 0);
        U8* dst = m_vbo.getMutablePtr();
        // This copies the array's own byte count, so the layout holds only while that equals
        // m_numVertices * m_stride; a larger array would run into the indices.
        if (m_vertices.getSize())
            memcpy(dst, m_vertices.getPtr(), (size_t)m_vertices.getSize());
        for (S32 i = 0; i < m_submeshes.getSize(); i++)
        {
            const Submesh& sm = m_submeshes[i];
            if (sm.indices->getSize())
                memcpy(dst + sm.ofsInVbo, sm.indices->getPtr(), (size_t)sm.indices->getNumBytes());
        }
        // GL must take over the contents before the CPU copy is freed, as the new bytes were
        // written only there.
        m_vbo.setOwner(Buffer::Module_GL, false);
        m_vbo.free(Buffer::Module_CPU);
    }

    m_vboValid = true;
    return m_vbo;
}

// Points shader location loc at one interleaved attribute. Vertices start at byte 0 of the buffer,
// so a.offset needs no base added. A negative loc means the program does not use the attribute.
void MeshBase::setGLAttrib(GLContext* gl, S32 attrib, S32 loc)
{
    FW_ASSERT(gl && attrib >= 0 && attrib < m_attribs.getSize() && "bad arguments passed to MeshBase::setGLAttrib");
    const VertexAttrib& a = m_attribs[attrib];
    GLenum type = glTypeOf(a.format);
    if (!type || loc < 0)
        return;
    gl->setAttrib(loc, a.length, type, m_stride, &getVBO(), a.offset);
}

//------------------------------------------------------------------------
// [SECTION] Built-in drawing

void MeshBase::draw(GLContext* gl, const Mat4f& posToCamera, const Mat4f& projection, GLContext::Program* program, bool gouraud)
{
    FW_ASSERT(gl && "null context passed to MeshBase::draw");
    if (findAttrib(AttribType_Position) == -1)
        return;

    // Only programs built here go into the cache: a caller's program stays the caller's.
    if (!program)
    {
        // Each shading mode has its own cache key, so switching between them does not rebuild
        // either program.
        const char* id = gouraud ? "MeshBase::draw_gouraud" : "MeshBase::draw_generic";
        program = GLContext::getProgram(id);
        if (!program)
        {
            program = gouraud ?
                new GLContext::Program(s_gouraudVertex, s_gouraudFragment, false) :
                new GLContext::Program(s_genericVertex, s_genericFragment, false);
            GLContext::setProgram(id, program);
        }
    }
    drawWithProgram(gl, posToCamera, projection, program);
}

void MeshBase::drawWithProgram(GLContext* gl, const Mat4f& posToCamera, const Mat4f& projection, GLContext::Program* program)
{
    FW_ASSERT(gl && program && "null context or program passed to MeshBase::drawWithProgram");
    S32 posAttrib = findAttrib(AttribType_Position);
    S32 normalAttrib = findAttrib(AttribType_Normal);
    S32 colorAttrib = findAttrib(AttribType_Color);
    S32 texCoordAttrib = findAttrib(AttribType_TexCoord);
    if (posAttrib == -1)
        return;

    // glUniform calls act on the program in use, so this must come before them.
    program->use();
    S32 loc;
    Mat4f posToClip = projection * posToCamera;
    Mat3f normalToCamera = makeNormalMatrix(posToCamera);
    // A location of -1 means the program has no such active uniform, which lets a caller's program
    // declare just what it needs.
    if ((loc = program->getUniformLoc("posToClip")) != -1)
        glUniformMatrix4fv(loc, 1, GL_FALSE, posToClip.getPtr());
    if ((loc = program->getUniformLoc("posToCamera")) != -1)
        glUniformMatrix4fv(loc, 1, GL_FALSE, posToCamera.getPtr());
    if ((loc = program->getUniformLoc("normalToCamera")) != -1)
        glUniformMatrix3fv(loc, 1, GL_FALSE, normalToCamera.getPtr());
    setUniform1i(program, "hasNormals", (normalAttrib != -1) ? 1 : 0);
    // These unit numbers must match the ones passed to bindMaterialTexture in the submesh loop.
    setUniform1i(program, "diffuseSampler", 0);
    setUniform1i(program, "alphaSampler", 1);

    // This call also fills in each submesh's ofsInVbo and sizeInVbo, so it has to precede the draw
    // loop.
    Buffer& vbo = getVBO();
    if (vbo.getSize() == 0)
        return; // nothing to draw: the program is in use, but no buffer or attribute was bound
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, vbo.getGLBuffer());

    setGLAttrib(gl, posAttrib, program->getAttribLoc("positionAttrib"));
    // A missing attribute gets a constant value instead of an array. The zero normal is never used
    // for lighting by the built-in programs, because hasNormals is then 0.
    if (normalAttrib != -1)
        setGLAttrib(gl, normalAttrib, program->getAttribLoc("normalAttrib"));
    else if ((loc = program->getAttribLoc("normalAttrib")) != -1)
        glVertexAttrib3f(loc, 0.0f, 0.0f, 0.0f);
    // White leaves the material's diffuse colour unchanged when the shader multiplies by it.
    if (colorAttrib != -1)
        setGLAttrib(gl, colorAttrib, program->getAttribLoc("vcolorAttrib"));
    else if ((loc = program->getAttribLoc("vcolorAttrib")) != -1)
        glVertexAttrib4f(loc, 1.0f, 1.0f, 1.0f, 1.0f);
    if (texCoordAttrib != -1)
        setGLAttrib(gl, texCoordAttrib, program->getAttribLoc("texCoordAttrib"));
    else if ((loc = program->getAttribLoc("texCoordAttrib")) != -1)
        glVertexAttrib2f(loc, 0.0f, 0.0f);

    MaterialUniforms colours(program);
    for (S32 i = 0; i < m_submeshes.getSize(); i++)
    {
        const Submesh& sm = m_submeshes[i];
        const Material& mat = sm.material;
        colours.set(mat);
        bindMaterialTexture(program, 0, mat.textures[TextureType_Diffuse], "hasDiffuseTexture");
        bindMaterialTexture(program, 1, mat.textures[TextureType_Alpha], "hasAlphaTexture");
        // With an element buffer bound, the pointer argument is read as a byte offset into that
        // buffer.
        glDrawElements(GL_TRIANGLES, sm.sizeInVbo, GL_UNSIGNED_INT, (const void*)(uintptr_t)sm.ofsInVbo);
    }
    glActiveTexture(GL_TEXTURE0);
    gl->resetAttribs();
}

} // namespace FW
