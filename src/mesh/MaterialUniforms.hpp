// mesh/MaterialUniforms.hpp: a submesh's material sent to a program, as both mesh drawers (MeshDraw.cpp, MeshVbo.cpp) send it.
#pragma once

#include "base/Imports.hpp"
#include "gpu/ProgramUniform.hpp"
#include "mesh/Mesh.hpp"
#include "mesh/TexturePixels.hpp"

namespace FW
{

// The colour uniforms of a material, looked up once for all the submeshes: "diffuseUniform" (vec4), "specularUniform"
// (vec3, the specular colour halved) and "glossiness" (float), each set only where the program has it.
class MaterialUniforms
{
public:
    explicit MaterialUniforms(GLContext::Program* program)
    :   m_diffuse   (program->getUniformLoc("diffuseUniform")),
        m_specular  (program->getUniformLoc("specularUniform")),
        m_gloss     (program->getUniformLoc("glossiness"))
    {
    }

    // Sets the material's colours on the program in use.
    void set(const Material& mat) const
    {
        if (m_diffuse != -1)
            glUniform4f(m_diffuse, mat.diffuse.x, mat.diffuse.y, mat.diffuse.z, mat.diffuse.w);
        if (m_specular != -1)
            glUniform3f(m_specular, mat.specular.x * 0.5f, mat.specular.y * 0.5f, mat.specular.z * 0.5f);
        if (m_gloss != -1)
            glUniform1f(m_gloss, mat.glossiness);
    }

private:
    S32 m_diffuse;
    S32 m_specular;
    S32 m_gloss;
};

// Binds the texture (made with mipmaps on first use; 0 without an image) to the unit, which is left active, and sets
// the int uniform flag to whether it has pixels.
inline void bindMaterialTexture(GLContext::Program* program, S32 unit, const Texture& tex, const char* flag)
{
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_2D, tex.getGLTexture(ImageFormat::ID_Max, true));
    setUniform1i(program, flag, hasPixels(tex) ? 1 : 0);
}

} // namespace FW
