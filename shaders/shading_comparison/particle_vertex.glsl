// shaders/shading_comparison/particle_vertex.glsl: vertex stage of the particles' point program. Follows decl and
// noise. Attributes from the 64-byte particle record: position (byte 0), normal (byte 32) and its w as a scalar
// (byte 44). Everything that is constant over a point (its colour, flicker and fade) is worked out here, once per
// point. The sprite is one pixel wider than pointSize so that the antialiased rim of the disc fits inside it.

layout(location = 0) in vec3 positionAttrib;
layout(location = 1) in vec3 normalAttrib;
layout(location = 2) in float scalarAttrib;

uniform mat4 posToClip;     // world to clip
uniform float ageUniform;   // fade: 0 full, 1 gone
uniform float pointSize;    // the disc's diameter in pixels

layout(location = 0) flat out vec4 particleColorVarying;

void main()
{
    gl_Position = posToClip * vec4(positionAttrib, 1.0);
    gl_PointSize = pointSize + 1.0;

    vec3 n = safeNormalize(normalAttrib);
    // Cool white when resting, hot orange while young in flight, deep red once old.
    float age = scalarAttrib;
    vec3 rest = mix(vec3(0.55, 0.75, 1.0), vec3(1.0), 0.5 + 0.5 * n.y);
    vec3 hot = mix(vec3(1.0, 0.55, 0.15), vec3(0.6, 0.05, 0.1), saturate(age * 0.3));
    vec3 color = (age > 0.0) ? hot : rest;
    float flicker = 0.75 + 0.25 * valueNoise3(positionAttrib * 3.0 + vec3(age * 4.0));
    particleColorVarying = vec4(color, 0.35 * flicker * (1.0 - saturate(ageUniform)));
}
