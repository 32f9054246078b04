// scenes/passes/ShadedMesh.hpp: a mesh drawn as tessellated patches into the G-buffer with its own four-stage program.
#pragma once

#include "base/Math.hpp"

#include <string>

namespace FW
{

class CameraControls;
class GLContext;
class MeshBase;
class Window;

class ShadedMesh
{
public:
    // Stores the arguments (the mesh is not owned) and builds the program (loadShaders).
    ShadedMesh(GLContext* gl, MeshBase* mesh, const std::string& vertexFile, const std::string& tessControlFile,
               const std::string& tessEvalFile, const std::string& fragmentFile, const std::string& name);

    // Builds the program under the name: the evaluation stage joins decl, noise and knobs before its own file.
    // A failed build ends the process (the shader loaders' rule).
    void    loadShaders (GLContext* gl);
    // Draws the mesh as patches of 3 vertices with the camera's matrices, "time" from g_demoTimer and "dispUniform"
    // (each uniform only when the program has it). Needs a mesh.
    void    draw        (Window& window, const CameraControls& camera, const Mat4f& toWorld);

    std::string m_name;
    std::string m_vertexFile;
    std::string m_tessControlFile;
    std::string m_tessEvalFile;
    std::string m_fragmentFile;
    MeshBase*   m_mesh;
    Vec3f       m_displacement = Vec3f(0.0f); // uniform "dispUniform"
};

} // namespace FW
