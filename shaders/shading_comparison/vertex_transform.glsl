// shaders/shading_comparison/vertex_transform.glsl: vertex stage of the forward (G-buffer) pass. Follows decl,
// hg_sdf, knobs and bounce.
// Outputs: the interface forward_fragment.glsl reads (locations 0 to 5, as dynamic_vertex_transform.glsl).

layout(location = 0) in vec3 positionAttrib;
layout(location = 1) in vec3 normalAttrib;
layout(location = 2) in vec2 texCoordAttrib;
layout(location = 3) in vec4 vcolorAttrib;

uniform mat4 toScreen;          // object to clip
uniform mat4 toCamera;          // object to camera
uniform mat4 normalToCamera;    // transpose of the inverse of toCamera
uniform mat4 toWorld;           // object to world

layout(location = 0) out vec3 cameraPosVarying;
layout(location = 1) out vec3 cameraNormalVarying;
layout(location = 2) out vec2 texCoordVarying;
layout(location = 3) out vec4 colorVarying;
layout(location = 4) out vec3 worldPosVarying;
layout(location = 5) out vec3 worldNormalVarying;

void main()
{
    vec4 p = vec4(bounce(positionAttrib), 1.0);
    gl_Position = toScreen * p;
    cameraPosVarying = (toCamera * p).xyz;
    cameraNormalVarying = (normalToCamera * vec4(normalAttrib, 0.0)).xyz;
    texCoordVarying = texCoordAttrib;
    colorVarying = vcolorAttrib;
    worldPosVarying = (toWorld * p).xyz;
    worldNormalVarying = mat3(toWorld) * normalAttrib;
}
