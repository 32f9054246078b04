// mesh/MeshDraw.cpp: mesh drawing with the material interface of the demo's shaders.
#include "mesh/MeshDraw.hpp"

#include "base/Imports.hpp"

#include <cstdint>

namespace FW
{

namespace
{

bool hasPixels(const Texture& tex)
{
    Vec2i size = tex.getSize();
    return tex.exists() && tex.getImage() && size.x >= 1 && size.y >= 1;
}

void setInt(GLContext::Program* prog, const char* name, S32 v)
{
    S32 loc = prog->getUniformLoc(name);
    if (loc != -1)
        glUniform1i(loc, v);
}

void bindTexture(GLContext::Program* prog, S32 unit, const Texture& tex, const char* flag)
{
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_2D, tex.getGLTexture(ImageFormat::ID_Max, true));
    setInt(prog, flag, hasPixels(tex) ? 1 : 0);
}

// Binds the attributes and the index buffer; false when there is nothing to draw.
bool bindMesh(GLContext* gl, MeshBase* mesh, GLContext::Program* program)
{
    S32 posAttrib = mesh->findAttrib(AttribType_Position);
    S32 normalAttrib = mesh->findAttrib(AttribType_Normal);
    S32 colorAttrib = mesh->findAttrib(AttribType_Color);
    S32 texCoordAttrib = mesh->findAttrib(AttribType_TexCoord);
    FW_ASSERT(posAttrib != -1 && "mesh without a position attribute passed to drawMesh");
    if (posAttrib == -1)
        return false;

    Buffer& vbo = mesh->getVBO();
    if (vbo.getSize() == 0)
        return false;
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, vbo.getGLBuffer());

    S32 loc;
    mesh->setGLAttrib(gl, posAttrib, program->getAttribLoc("positionAttrib"));
    if (normalAttrib != -1)
        mesh->setGLAttrib(gl, normalAttrib, program->getAttribLoc("normalAttrib"));
    else if ((loc = program->getAttribLoc("normalAttrib")) != -1)
        glVertexAttrib3f(loc, 0.0f, 0.0f, 0.0f);
    if (colorAttrib != -1)
        mesh->setGLAttrib(gl, colorAttrib, program->getAttribLoc("vcolorAttrib"));
    else if ((loc = program->getAttribLoc("vcolorAttrib")) != -1)
        glVertexAttrib4f(loc, 1.0f, 1.0f, 1.0f, 1.0f);
    if (texCoordAttrib != -1)
        mesh->setGLAttrib(gl, texCoordAttrib, program->getAttribLoc("texCoordAttrib"));
    else if ((loc = program->getAttribLoc("texCoordAttrib")) != -1)
        glVertexAttrib2f(loc, 0.0f, 0.0f);
    return true;
}

// numUnits 3: the samplers are set and the diffuse, normal and specular textures bound (unit 2 stays active).
// numUnits 2: no sampler is set, only the diffuse and normal textures are bound, and both units are cleared after.
void drawMaterials(GLContext* gl, MeshBase* mesh, GLContext::Program* program, GLenum mode, S32 numUnits = 3)
{
    FW_ASSERT(gl && mesh && program && "null argument passed to drawMesh");
    if (numUnits == 3)
    {
        setInt(program, "diffuseSampler", 0);
        setInt(program, "normalSampler", 1);
        setInt(program, "specularSampler", 2);
    }
    if (!bindMesh(gl, mesh, program))
        return;

    S32 diffuseLoc = program->getUniformLoc("diffuseUniform");
    S32 specularLoc = program->getUniformLoc("specularUniform");
    S32 glossLoc = program->getUniformLoc("glossiness");
    for (S32 i = 0; i < mesh->numSubmeshes(); i++)
    {
        const Submesh& sm = mesh->submesh(i);
        const Material& mat = sm.material;
        if (diffuseLoc != -1)
            glUniform4f(diffuseLoc, mat.diffuse.x, mat.diffuse.y, mat.diffuse.z, mat.diffuse.w);
        if (specularLoc != -1)
            glUniform3f(specularLoc, mat.specular.x * 0.5f, mat.specular.y * 0.5f, mat.specular.z * 0.5f);
        if (glossLoc != -1)
            glUniform1f(glossLoc, mat.glossiness);
        bindTexture(program, 0, mat.textures[TextureType_Diffuse], "useDiffuseTexture");
        bindTexture(program, 1, mat.textures[TextureType_Normal], "useNormalMap");
        if (numUnits == 3)
            bindTexture(program, 2, mat.textures[TextureType_Specular], "useSpecularMap");
        glDrawElements(mode, sm.sizeInVbo, GL_UNSIGNED_INT, (const void*)(uintptr_t)sm.ofsInVbo);
    }
    if (numUnits == 2)
    {
        for (S32 unit = 1; unit >= 0; unit--)
        {
            glActiveTexture(GL_TEXTURE0 + unit);
            glBindTexture(GL_TEXTURE_2D, 0);
        }
    }
    gl->resetAttribs();
}

} // namespace

void drawMesh(GLContext* gl, MeshBase* mesh, GLContext::Program* program)
{
    drawMaterials(gl, mesh, program, GL_TRIANGLES);
}

void drawMeshDiffuseNormal(GLContext* gl, MeshBase* mesh, GLContext::Program* program)
{
    drawMaterials(gl, mesh, program, GL_TRIANGLES, 2);
}

void drawMeshPatches(GLContext* gl, MeshBase* mesh, GLContext::Program* program, S32 verticesPerPatch)
{
    glPatchParameteri(GL_PATCH_VERTICES, verticesPerPatch);
    drawMaterials(gl, mesh, program, GL_PATCHES);
}

void drawMeshDepth(GLContext* gl, MeshBase* mesh, GLContext::Program* program)
{
    FW_ASSERT(gl && mesh && program && "null argument passed to drawMeshDepth");
    if (!bindMesh(gl, mesh, program))
        return;
    for (S32 i = 0; i < mesh->numSubmeshes(); i++)
    {
        const Submesh& sm = mesh->submesh(i);
        glDrawElements(GL_TRIANGLES, sm.sizeInVbo, GL_UNSIGNED_INT, (const void*)(uintptr_t)sm.ofsInVbo);
    }
    gl->resetAttribs();
}

} // namespace FW
