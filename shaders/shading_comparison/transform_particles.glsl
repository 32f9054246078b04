#version 430
// shaders/shading_comparison/transform_particles.glsl: "particles_move_trans_cs", pushes every particle sideways:
// position = start + transDirection. Absolute rather than per frame, so the push follows its track exactly at any
// frame rate and returns the particles home when the track goes back to 0.

layout(local_size_x = 64) in;

uniform uint numParticles;
uniform vec3 transDirection;

struct TransformParticle
{
    vec4 position;
    vec4 direction;
    vec4 normal;
    vec4 start;
};

layout(std430, binding = 0) buffer TransformParticleBuffer { TransformParticle transformParticles[]; };

void main()
{
    uint i = gl_GlobalInvocationID.x;
    if (i >= numParticles || i >= uint(transformParticles.length()))
        return;
    transformParticles[i].position = vec4(transformParticles[i].start.xyz + transDirection, 1.0);
}
