// shaders/shading_comparison/vertex_transform.glsl: vertex stage of the forward (G-buffer) pass. Follows decl and
// hg_sdf. With bounceEffect 1 the mesh's heights pulse once per bounce period, in a ripple from the centre.
// Outputs: the interface forward_fragment.glsl reads (locations 0 to 5, as dynamic_vertex_transform.glsl).

layout(location = 0) in vec3 positionAttrib;
layout(location = 1) in vec3 normalAttrib;
layout(location = 2) in vec2 texCoordAttrib;
layout(location = 3) in vec4 vcolorAttrib;

uniform mat4 toScreen;          // object to clip
uniform mat4 toCamera;          // object to camera
uniform mat4 normalToCamera;    // transpose of the inverse of toCamera
uniform mat4 toWorld;           // object to world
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

layout(location = 0) out vec3 cameraPosVarying;
layout(location = 1) out vec3 cameraNormalVarying;
layout(location = 2) out vec2 texCoordVarying;
layout(location = 3) out vec4 colorVarying;
layout(location = 4) out vec3 worldPosVarying;
layout(location = 5) out vec3 worldNormalVarying;

// Heights stretch on each beat and settle again; the floor (y = 0) stays where it is.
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
    vec4 p = vec4(bounce(positionAttrib), 1.0);
    gl_Position = toScreen * p;
    cameraPosVarying = (toCamera * p).xyz;
    cameraNormalVarying = (normalToCamera * vec4(normalAttrib, 0.0)).xyz;
    texCoordVarying = texCoordAttrib;
    colorVarying = vcolorAttrib;
    worldPosVarying = (toWorld * p).xyz;
    worldNormalVarying = mat3(toWorld) * normalAttrib;
}
