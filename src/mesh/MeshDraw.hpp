// mesh/MeshDraw.hpp: draws a mesh with a program the caller made current, sending the demo's material uniforms.
#pragma once

#include "gpu/GLContext.hpp"
#include "mesh/Mesh.hpp"

namespace FW
{

// Every function binds "positionAttrib", "normalAttrib", "vcolorAttrib" and "texCoordAttrib" (constants (0,0,0),
// (1,1,1,1) and (0,0) for attributes the mesh lacks), issues one indexed draw per submesh, and disables the
// attribute arrays it enabled before returning. Names the program lacks are skipped. The mesh needs a position.

// Samplers "diffuseSampler" 0, "normalSampler" 1, "specularSampler" 2; per submesh "diffuseUniform", "specularUniform"
// (halved), "glossiness", "useDiffuseTexture", "useNormalMap", "useSpecularMap" and the diffuse, normal and specular
// textures on units 0, 1 and 2 (unit 2 stays active).
void    drawMesh        (GLContext* gl, MeshBase* mesh, GLContext::Program* program);
// As drawMesh without the sampler uniforms and the specular map: per submesh only the diffuse (unit 0,
// "useDiffuseTexture") and normal (unit 1, "useNormalMap") textures; both units are unbound and unit 0 is active after.
void    drawMeshDiffuseNormal(GLContext* gl, MeshBase* mesh, GLContext::Program* program);
// Attributes and triangles only (shadow-map pass): no uniform or texture is touched.
void    drawMeshDepth   (GLContext* gl, MeshBase* mesh, GLContext::Program* program);
// As drawMesh, drawing GL_PATCHES of verticesPerPatch vertices.
void    drawMeshPatches (GLContext* gl, MeshBase* mesh, GLContext::Program* program, S32 verticesPerPatch);

} // namespace FW
