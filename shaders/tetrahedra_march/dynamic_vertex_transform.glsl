// shaders/tetrahedra_march/dynamic_vertex_transform.glsl: vertex stage of "dmt_render", the dynamic mesh drawn
// with forward_fragment.glsl. Follows decl, hg_sdf and noise.
//
// Inputs: the dynamic mesh's vertex buffer, position at location 0 and normal at location 1 (64-byte records).
// Outputs, the interface of the forward pass's vertex stage that forward_fragment.glsl reads (same locations,
// names and types; the fragment stage may read any subset):
//   location 0  vec3 cameraPosVarying      position in camera space (toCamera)
//   location 1  vec3 cameraNormalVarying   normal in camera space (normalToCamera), not normalised
//   location 2  vec2 texCoordVarying       texture coordinate ((0, 0) here)
//   location 3  vec4 colorVarying          vertex colour (white here)
//   location 4  vec3 worldPosVarying       position in world space (toWorld)
//   location 5  vec3 worldNormalVarying    normal in world space, not normalised

layout(location = 0) in vec3 positionAttrib;
layout(location = 1) in vec3 normalAttrib;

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
    vec4 p = vec4(positionAttrib, 1.0);
    gl_Position = toScreen * p;
    cameraPosVarying = (toCamera * p).xyz;
    cameraNormalVarying = (normalToCamera * vec4(normalAttrib, 0.0)).xyz;
    texCoordVarying = vec2(0.0);
    colorVarying = vec4(1.0);
    worldPosVarying = (toWorld * p).xyz;
    worldNormalVarying = mat3(toWorld) * normalAttrib;
}
