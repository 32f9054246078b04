// shaders/shading_comparison/move_lights_vec_field.glsl: the dynamic mesh's vertices set adrift in a vector field.
// Follows decl and bvh. One step of stepSeconds per frame. The field is a swirl around the y axis plus a divergence-free
// rolling flow (the curl of a few sine waves), so particles neither bunch up nor thin out; they bounce off the box.
// sceneType (the "part_switch" track) sets the field's strength: 0 freezes it, 1 is the normal pace, 2 twice as
// fast. direction.xyz holds the velocity; normal.w counts the age in seconds.

layout(local_size_x = 64) in;

uniform uint numParticles;
uniform float sceneType;
uniform float stepSeconds;      // the music time since the last frame

layout(std430, binding = 0) buffer FieldParticleBuffer { Particle fieldParticles[]; };

const float FieldStep = 1.0 / 60.0;

vec3 fieldVelocity(vec3 p)
{
    // Curl of (sin(0.4 z + 1.3), sin(0.35 x), sin(0.3 y + 0.7)) times 2: divergence-free.
    vec3 curl = vec3(0.3 * cos(0.3 * p.y + 0.7), 0.4 * cos(0.4 * p.z + 1.3), 0.35 * cos(0.35 * p.x)) * 2.0;
    vec3 swirl = vec3(-p.z, 0.0, p.x) * 0.25;
    return curl * 3.0 + swirl;
}

void main()
{
    uint i = gl_GlobalInvocationID.x;
    if (i >= numParticles || i >= uint(fieldParticles.length()))
        return;
    Particle q = fieldParticles[i];
    float gain = max(sceneType, 0.0);
    vec3 pos = q.position.xyz;
    if (!(stepSeconds > 0.0))
        return;
    // The velocity relaxes toward the field by 8 % each sixtieth of a second, however long the step.
    vec3 vel = mix(q.direction.xyz, fieldVelocity(pos) * gain, 1.0 - pow(0.92, stepSeconds / FieldStep));
    bvhMoveAndBounce(pos, vel, vel * stepSeconds, 0.5);

    fieldParticles[i].position = vec4(pos, 1.0);
    fieldParticles[i].direction = vec4(vel, 0.0);
    fieldParticles[i].normal.w = q.normal.w + stepSeconds * gain;
}
