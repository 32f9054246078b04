// shaders/shading_comparison/particle_color.glsl: "particles_color_cs", what is constant over each particle's point
// (its colour, flicker and fade) into colors[i], once per particle and on every core, for the point program to read
// as an attribute: the software renderer runs the vertex stage on the application's one thread. Follows decl and
// noise. Reads the 64-byte particle records at binding 0, writes one vec4 per particle at binding 1.

layout(local_size_x = 64) in;

uniform uint numParticles;
uniform float ageUniform;   // fade: 0 full, 1 gone

layout(std430, binding = 0) readonly buffer ColorParticleBuffer { Particle colorParticles[]; };
layout(std430, binding = 1) writeonly buffer ParticleColorBuffer { vec4 particleColors[]; };

void main()
{
    uint i = gl_GlobalInvocationID.x;
    if (i >= numParticles || i >= uint(colorParticles.length()) || i >= uint(particleColors.length()))
        return;
    vec3 position = colorParticles[i].position.xyz;
    vec3 n = safeNormalize(colorParticles[i].normal.xyz);
    // Cool white when resting, hot orange while young in flight, deep red once old.
    float age = colorParticles[i].normal.w;
    vec3 rest = mix(vec3(0.55, 0.75, 1.0), vec3(1.0), 0.5 + 0.5 * n.y);
    vec3 hot = mix(vec3(1.0, 0.55, 0.15), vec3(0.6, 0.05, 0.1), saturate(age * 0.3));
    vec3 color = (age > 0.0) ? hot : rest;
    float flicker = 0.75 + 0.25 * valueNoise3(position * 3.0 + vec3(age * 4.0));
    particleColors[i] = vec4(color, 0.35 * flicker * (1.0 - saturate(ageUniform)));
}
