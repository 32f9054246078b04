// shaders/tessellation/simple_tess_eval.glsl: evaluation stage of the tessellation test program. Follows decl,
// noise and knobs. Each tessellated point moves along its normal by gradient noise: knob2.x the height, knob3.x the
// drift speed over "time", knob1.x the noise scale (0 counts as 1).

layout(triangles, equal_spacing, ccw) in;

layout(location = 0) in vec3 evalPos[];
layout(location = 1) in vec3 evalNormal[];
layout(location = 2) in vec2 evalTexCoord[];

uniform mat4 toCamera;          // world to camera
uniform mat4 toScreen;          // world to clip
uniform mat4 normalToCamera;    // transpose of the inverse of toCamera
uniform float time;

layout(location = 0) out vec3 cameraPosVarying;
layout(location = 1) out vec3 cameraNormalVarying;
layout(location = 2) out vec2 texCoordVarying;
layout(location = 3) out float heightVarying;

void main()
{
    vec3 b = gl_TessCoord;
    vec3 p = b.x * evalPos[0] + b.y * evalPos[1] + b.z * evalPos[2];
    vec3 n = safeNormalize(b.x * evalNormal[0] + b.y * evalNormal[1] + b.z * evalNormal[2]);
    vec2 uv = b.x * evalTexCoord[0] + b.y * evalTexCoord[1] + b.z * evalTexCoord[2];

    float scale = (knob1.x == 0.0) ? 1.0 : abs(knob1.x);
    float height = gradientNoise3(p * scale + vec3(0.0, time * knob3.x, 0.0));
    p += n * (height * knob2.x);

    gl_Position = toScreen * vec4(p, 1.0);
    cameraPosVarying = (toCamera * vec4(p, 1.0)).xyz;
    cameraNormalVarying = (normalToCamera * vec4(n, 0.0)).xyz;
    texCoordVarying = uv;
    heightVarying = height;
}
