// scenes/passes/ShadedMesh.cpp: building and drawing the tessellated mesh.
#include "scenes/passes/ShadedMesh.hpp"
#include "base/Imports.hpp"
#include "gpu/GLContext.hpp"
#include "gui/CameraControls.hpp"
#include "mesh/MeshDraw.hpp"
#include "scenes/core/Scene.hpp"
#include "scenes/core/ShaderLoader.hpp"

namespace FW
{
namespace
{

// Every uniform is set only when the program has it.
S32 uniform(GLContext::Program* prog, const char* name)
{
    return prog->getUniformLoc(name);
}

} // namespace

ShadedMesh::ShadedMesh(GLContext* gl, MeshBase* mesh, const std::string& vertexFile, const std::string& tessControlFile,
                       const std::string& tessEvalFile, const std::string& fragmentFile, const std::string& name)
:   m_name(name),
    m_vertexFile(vertexFile),
    m_tessControlFile(tessControlFile),
    m_tessEvalFile(tessEvalFile),
    m_fragmentFile(fragmentFile),
    m_mesh(mesh)
{
    loadShaders(gl);
}

void ShadedMesh::loadShaders(GLContext* gl)
{
    loadTessellationProgram(gl, ShaderFiles{m_vertexFile}, ShaderFiles{m_tessControlFile},
                            ShaderFiles{"shaders/raymarch/decl.glsl", "shaders/raymarch/noise.glsl", "shaders/raymarch/knobs.glsl", m_tessEvalFile},
                            ShaderFiles{m_fragmentFile}, m_name);
    GLContext::checkErrors();
}

void ShadedMesh::draw(Window& window, const CameraControls& camera, const Mat4f& toWorld)
{
    GLContext* gl = window.getGL();
    GLContext::Program* prog = GLContext::getProgram(String(m_name.c_str()));
    if (!prog || !m_mesh)
        return;
    glUseProgram(prog->getHandle());

    Mat4f toCamera = camera.getWorldToCamera();
    Mat4f toScreen = makePerspective(camera.m_fov, camera.m_near, camera.m_far) * toCamera;
    Mat4f normalToCamera = toCamera.inverted().transposed();
    S32 loc;
    if ((loc = uniform(prog, "time")) >= 0)           glUniform1f(loc, g_demoTimer.getElapsed());
    if ((loc = uniform(prog, "toCamera")) >= 0)       glUniformMatrix4fv(loc, 1, GL_FALSE, toCamera.getPtr());
    if ((loc = uniform(prog, "toWorld")) >= 0)        glUniformMatrix4fv(loc, 1, GL_FALSE, toWorld.getPtr());
    if ((loc = uniform(prog, "toScreen")) >= 0)       glUniformMatrix4fv(loc, 1, GL_FALSE, toScreen.getPtr());
    if ((loc = uniform(prog, "normalToCamera")) >= 0) glUniformMatrix4fv(loc, 1, GL_FALSE, normalToCamera.getPtr());
    if ((loc = uniform(prog, "dispUniform")) >= 0)    glUniform3f(loc, m_displacement.x, m_displacement.y, m_displacement.z);
    if ((loc = uniform(prog, "cameraPos")) >= 0)      glUniform3f(loc, camera.m_position.x, camera.m_position.y, camera.m_position.z);
    // The outputs "diffuse", "normal", "position" and "depth" are bound by layout(location = 0..3) in our GLSL:
    // glBindFragDataLocation after the link would not take effect.
    drawMeshPatches(gl, m_mesh, prog, 3);
}

} // namespace FW
