// shaders/shading_comparison/shadowmap_vert.glsl: vertex stage of the shadow pass. Follows decl, knobs and
// bounce, as the forward pass does, so that shadows follow the blocks.

layout(location = 0) in vec3 positionAttrib;

uniform mat4 toScreen;          // object to the light's clip space
uniform mat4 toWorld;
uniform mat4 normalToCamera;

layout(location = 0) out float lightDepthVarying;

void main()
{
    gl_Position = toScreen * vec4(bounce(positionAttrib), 1.0);
    // A perspective clip w is the distance in front of the light.
    lightDepthVarying = gl_Position.w;
}
