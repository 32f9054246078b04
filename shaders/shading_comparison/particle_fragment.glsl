// shaders/shading_comparison/particle_fragment.glsl: fragment stage of the particles' point program. Follows decl
// and noise. Drawn with additive blending (source alpha, one) into the G-buffer: the particles add glowing colour
// to "diffuse" only; "normal", "position" and "depth" get alpha 0 (ssaoMask, which is 0 for particles), so the
// surfaces beneath keep their values. ageUniform fades them out (0: full, 1: gone). Reads no gl_PointCoord.

layout(location = 0) in vec3 particleNormalVarying;
layout(location = 1) in float particleScalarVarying;
layout(location = 2) in vec3 particlePosVarying;

uniform float ageUniform;
uniform float ssaoMask;

layout(location = 0) out vec4 diffuse;
layout(location = 1) out vec4 normal;
layout(location = 2) out vec4 position;
layout(location = 3) out vec4 depth;

void main()
{
    vec3 n = safeNormalize(particleNormalVarying);
    // Cool white when resting, hot orange while young in flight, deep red once old.
    float age = particleScalarVarying;
    vec3 rest = mix(vec3(0.55, 0.75, 1.0), vec3(1.0), 0.5 + 0.5 * n.y);
    vec3 hot = mix(vec3(1.0, 0.55, 0.15), vec3(0.6, 0.05, 0.1), saturate(age * 0.3));
    vec3 color = (age > 0.0) ? hot : rest;
    float flicker = 0.75 + 0.25 * valueNoise3(particlePosVarying * 3.0 + vec3(age * 4.0));
    float alpha = 0.35 * flicker * (1.0 - saturate(ageUniform));

    diffuse = vec4(color, alpha);
    normal = vec4(0.0, 0.0, 0.0, ssaoMask);
    position = vec4(0.0, 0.0, 0.0, ssaoMask);
    depth = vec4(0.0, 0.0, 0.0, ssaoMask);
}
