// shaders/shading_comparison/vertex_interface.glsl: the vertex attributes and object matrices of the forward pass's
// vertex stages (vertex_transform, mesh_vertex_transform, shadowmap_vert), joined just before each of them. Follows
// decl; a stage that does not read one of them leaves it inactive.

layout(location = 0) in vec3 positionAttrib;
layout(location = 1) in vec3 normalAttrib;
layout(location = 2) in vec2 texCoordAttrib;
layout(location = 3) in vec4 vcolorAttrib;

uniform mat4 toScreen;          // object to clip (in the shadow pass, to the light's clip space)
uniform mat4 toCamera;          // object to camera
uniform mat4 normalToCamera;    // transpose of the inverse of toCamera
uniform mat4 toWorld;           // object to world
