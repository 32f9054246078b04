// shaders/shading_comparison/move_lights.glsl: the greeting texts' explosion. Follows decl and bvh.
// One step of stepSeconds, the music time since the last frame: each particle is thrown out along its normal and its
// random direction, falls, swirls a little and bounces off the box mesh found through the BVH (bindings 10 to 12).
// direction.xyz holds the velocity once the particle moves; normal.w counts its age in seconds (0 while at rest),
// which the point shaders show as cooling. sceneType scales the speed of the step (0 freezes it).

layout(local_size_x = 64) in;

uniform uint numParticles;
uniform float sceneType;
uniform float stepSeconds;

layout(std430, binding = 0) buffer LightParticleBuffer { Particle lightParticles[]; };

void main()
{
    uint i = gl_GlobalInvocationID.x;
    if (i >= numParticles || i >= uint(lightParticles.length()))
        return;
    Particle q = lightParticles[i];
    float dt = stepSeconds * max(sceneType, 0.0);
    if (!(dt > 0.0))
        return;
    vec3 pos = q.position.xyz;
    vec3 vel = q.direction.xyz;
    float age = q.normal.w;

    // The first step turns the random direction into the blast.
    if (age == 0.0)
        vel = q.direction.xyz * 2.5 + q.normal.xyz * 4.0 + vec3(0.0, 2.0, 0.0);

    // The move takes the mean of the velocities before and after, exact for the constant fall, so a long step
    // (a slow frame) lands where the short steps of a fast one do.
    vec3 before = vel;
    vel += vec3(0.0, -6.0, 0.0) * dt;
    vel += vec3(-pos.z, 0.0, pos.x) * (0.15 * dt);
    vel *= exp(-0.2 * dt);
    bvhMoveAndBounce(pos, vel, (before + vel) * (0.5 * dt), 0.55);

    age += dt;
    lightParticles[i].position = vec4(pos, 1.0);
    lightParticles[i].direction = vec4(vel, 0.0);
    lightParticles[i].normal.w = max(age, 1e-6);
}
