// shaders/shading_comparison/vertex_transform.glsl: vertex stage of the forward (G-buffer) pass. Follows decl,
// hg_sdf, knobs, bounce and vertex_interface (the attributes and matrices).
// Outputs: the interface forward_fragment.glsl reads (locations 0 to 5, as dynamic_vertex_transform.glsl).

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
