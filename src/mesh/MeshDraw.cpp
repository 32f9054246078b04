// mesh/MeshDraw.cpp: mesh drawing with the material interface of the demo's shaders.
#include "mesh/MeshDraw.hpp"

#include "base/Imports.hpp"
#include "gpu/ProgramUniform.hpp"
#include "mesh/MaterialUniforms.hpp"

#include <cstdint>

namespace FW
{

namespace
{

// Binds the attributes and the index buffer; false when there is nothing to draw.
bool bindMesh(GLContext* gl, MeshBase* mesh, GLContext::Program* program)
{
    S32 posAttrib = mesh->findAttrib(AttribType_Position);
    S32 normalAttrib = mesh->findAttrib(AttribType_Normal);
    S32 colorAttrib = mesh->findAttrib(AttribType_Color);
    S32 texCoordAttrib = mesh->findAttrib(AttribType_TexCoord);
    // Should execution continue past the assert, the test below still leaves before -1 can serve
    // as an attribute index.
    FW_ASSERT(posAttrib != -1 && "mesh without a position attribute passed to drawMesh");
    if (posAttrib == -1)
        return false;

    Buffer& vbo = mesh->getVBO();
    // This exit comes before any attribute is set, so a caller that gets false has no attribute
    // arrays to reset.
    if (vbo.getSize() == 0)
        return false;
    // Indices and vertices share one buffer, so the vertex buffer is bound as the index buffer
    // too, and the draws select a submesh by its offset in it.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, vbo.getGLBuffer());

    S32 loc;
    mesh->setGLAttrib(gl, posAttrib, program->getAttribLoc("positionAttrib"));
    // An attribute the mesh lacks has no array, so the shader reads the constant set here. That
    // constant is context state that outlives a draw, so it is set on each call; otherwise a value
    // from an earlier mesh could show through. A location of -1 means the program has no such
    // input.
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
        // The values are texture unit numbers and must match the units given to
        // bindMaterialTexture below.
        setUniform1i(program, "diffuseSampler", 0);
        setUniform1i(program, "normalSampler", 1);
        setUniform1i(program, "specularSampler", 2);
    }
    // The samplers are already set at this point, even if the mesh turns out to be empty.
    if (!bindMesh(gl, mesh, program))
        return;

    MaterialUniforms colours(program);
    for (S32 i = 0; i < mesh->numSubmeshes(); i++)
    {
        const Submesh& sm = mesh->submesh(i);
        const Material& mat = sm.material;
        colours.set(mat);
        bindMaterialTexture(program, 0, mat.textures[TextureType_Diffuse], "useDiffuseTexture");
        bindMaterialTexture(program, 1, mat.textures[TextureType_Normal], "useNormalMap");
        if (numUnits == 3)
            bindMaterialTexture(program, 2, mat.textures[TextureType_Specular], "useSpecularMap");
        // The count is in indices, not bytes, while the offset is in bytes from the start of the
        // bound buffer; GL takes that offset as a pointer, hence the cast.
        glDrawElements(mode, sm.sizeInVbo, GL_UNSIGNED_INT, (const void*)(uintptr_t)sm.ofsInVbo);
    }
    if (numUnits == 2)
    {
        // Counting down makes unit 0 the last one activated, so it is the active unit afterwards.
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
    // The patch size is context state that each GL_PATCHES draw reads, so it is set first, and it
    // stays set after the return. With 3, each triangle of the index list becomes one patch.
    glPatchParameteri(GL_PATCH_VERTICES, verticesPerPatch);
    drawMaterials(gl, mesh, program, GL_PATCHES);
}

void drawMeshDepth(GLContext* gl, MeshBase* mesh, GLContext::Program* program)
{
    FW_ASSERT(gl && mesh && program && "null argument passed to drawMeshDepth");
    // The shared binding step also supplies normals, colours and texture coordinates, if the depth
    // program has inputs for them.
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
