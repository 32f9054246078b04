#version 430
// shaders/shading_comparison/shadowmap_frag.glsl: fragment stage of the shadow pass: the distance from the light
// into the R32F shadow map (draw buffer 0; a cleared texel of 0 means nothing casts a shadow there).

layout(location = 0) in float lightDepthVarying;

layout(location = 0) out vec4 depth;

void main()
{
    depth = vec4(lightDepthVarying, 0.0, 0.0, 1.0);
}
