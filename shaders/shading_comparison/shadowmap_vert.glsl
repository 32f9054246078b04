// shaders/shading_comparison/shadowmap_vert.glsl: vertex stage of the shadow pass. Follows decl, knobs, bounce and
// vertex_interface, as the forward pass does, so that shadows follow the blocks; toScreen takes the object to the
// light's clip space.

layout(location = 0) out float lightDepthVarying;

void main()
{
    gl_Position = toScreen * vec4(bounce(positionAttrib), 1.0);
    // A perspective clip w is the distance in front of the light.
    lightDepthVarying = gl_Position.w;
}
