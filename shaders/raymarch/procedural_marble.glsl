// shaders/raymarch/procedural_marble.glsl: a veined marble, the body of a procedural-texture scene.
// Follows decl, noise, hg_sdf and knobs. A knob left at 0 takes the default named here:
//   knob1.x  pattern scale, cells across the texture (default 6; the sign mirrors the pattern)
//   knob1.y  animation phase (any value)
//   knob2.xyz  vein colour (default a dark blue-grey)
//   knob4.xyz  base colour (default off-white)
//   knob5.x  octaves of turbulence (default 5, at most 10)
//   knob6.x  turbulence strength (default 4)

layout(location = 0) in vec2 texVarying;
layout(location = 0) out vec4 fragColor;

vec3 orDefault(vec3 v, vec3 d)
{
    return (dot(v, v) > 0.0) ? v : d;
}

void main()
{
    float scale = (knob1.x != 0.0) ? knob1.x : 6.0;
    int octaves = (knob5.x > 0.0) ? clamp(int(knob5.x), 1, 10) : 5;
    float strength = (knob6.x > 0.0) ? knob6.x : 4.0;
    vec3 veinColor = orDefault(knob2.xyz, vec3(0.16, 0.2, 0.3));
    vec3 baseColor = orDefault(knob4.xyz, vec3(0.92, 0.9, 0.86));

    vec3 p = vec3(texVarying * scale, knob1.y);
    float turbulence = fbmGradient3(p, octaves);
    float veins = 0.5 + 0.5 * sin(p.x * 1.3 + p.y * 0.7 + strength * turbulence * 2.0);
    veins = pow(saturate(veins), 6.0);
    float cloud = 0.5 + 0.5 * fbmValue3(p * 2.0 + vec3(7.0), octaves);
    vec3 color = mix(baseColor * (0.85 + 0.15 * cloud), veinColor, veins);
    fragColor = vec4(color, 1.0);
}
