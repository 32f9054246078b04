#version 430
// shaders/shading_comparison/shadowmap_vert.glsl: vertex stage of the shadow pass; the same bounce as the
// forward pass so that shadows follow the blocks.

layout(location = 0) in vec3 positionAttrib;

uniform mat4 toScreen;          // object to the light's clip space
uniform mat4 toWorld;
uniform mat4 normalToCamera;
uniform int bounceEffect;
uniform float bounceTime;
uniform float bouncePeriod;
uniform float bounceScale;
// The scene's ten knobs, as every scene's shaders take them; knob1.x (-40 to 40) adds up to one whole height to the
// stretch of each beat. All of them 0 leave the picture as it is.
uniform vec4 knob1;
uniform vec4 knob2;
uniform vec4 knob3;
uniform vec4 knob4;
uniform vec4 knob5;
uniform vec4 knob6;
uniform vec4 knob7;
uniform vec4 knob8;
uniform vec4 knob9;
uniform vec4 knob10;

layout(location = 0) out float lightDepthVarying;

vec3 bounce(vec3 p)
{
    if (bounceEffect != 1 || bouncePeriod <= 0.0)
        return p;
    float phase = fract((bounceTime - length(p.xz) * 0.02) / bouncePeriod);
    float pulse = exp(-5.0 * phase) * (1.0 - phase);
    return vec3(p.x, p.y * (1.0 + (bounceScale + knob1.x / 40.0) * pulse), p.z);
}

void main()
{
    gl_Position = toScreen * vec4(bounce(positionAttrib), 1.0);
    // A perspective clip w is the distance in front of the light.
    lightDepthVarying = gl_Position.w;
}
