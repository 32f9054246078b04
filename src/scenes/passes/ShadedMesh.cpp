// scenes/passes/ShadedMesh.cpp: building and drawing the tessellated mesh.
#include "scenes/passes/ShadedMesh.hpp"
#include "base/Imports.hpp"
#include "gpu/GLContext.hpp"
#include "gui/CameraControls.hpp"
#include "gui/Window.hpp"
#include "mesh/MeshDraw.hpp"
#include "scenes/core/Scene.hpp"
#include "scenes/core/SceneUniforms.hpp"
#include "scenes/core/ShaderLoader.hpp"

namespace FW
{

// Draws a mesh through a tessellation program that is found by name, not held as a pointer. The
// constructor stores the file names and builds the program, loadShaders can build it again from
// the same names, and draw looks it up under m_name on each call. A rebuilt program is therefore
// picked up by the next draw.
ShadedMesh::ShadedMesh(GLContext* gl, MeshBase* mesh, const std::string& vertexFile, const std::string& tessControlFile,
                       const std::string& tessEvalFile, const std::string& fragmentFile, const std::string& name)
:   m_name(name),
    m_vertexFile(vertexFile),
    m_tessControlFile(tessControlFile),
    m_tessEvalFile(tessEvalFile),
    m_fragmentFile(fragmentFile),
    m_mesh(mesh)
{
    // Called from the body because it reads m_name and the file names, which the initialisers have
    // set by then.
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
    GLContext::Program* prog = GLContext::getProgram(m_name.c_str());
    FW_ASSERT(prog && "ShadedMesh::draw: the mesh's program is missing (the constructor builds it)");
    FW_ASSERT(m_mesh && "ShadedMesh::draw: the shaded mesh was given no mesh to draw");
    prog->use();

    Mat4f toCamera = camera.getWorldToCamera();
    setUniform1f(prog, "time", g_demoTimer.getElapsed());
    setUniformMat4(prog, "toCamera", toCamera);
    setUniformMat4(prog, "toWorld", toWorld);
    // Projection times view: this matrix takes world positions, so a shader has to apply toWorld
    // before it and must not apply toCamera as well.
    setUniformMat4(prog, "toScreen", makePerspective(camera.m_fov, camera.m_near, camera.m_far) * toCamera);
    // The inverse transpose keeps normals perpendicular to their surface even under uneven
    // scaling. It is made from toCamera alone, so it expects normals already in world space.
    setUniformMat4(prog, "normalToCamera", toCamera.inverted().transposed());
    setUniform3f(prog, "dispUniform", m_displacement);
    setUniform3f(prog, "cameraPos", camera.m_position);
    // The outputs "diffuse", "normal", "position" and "depth" are bound by layout(location = 0..3) in our GLSL:
    // glBindFragDataLocation after the link would not take effect.
    drawMeshPatches(gl, m_mesh, prog, 3);
}

} // namespace FW
