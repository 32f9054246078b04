// shaders/snake/move_particles.glsl: one step of the snake's head. Follows decl, knobs, noise and bvh.
// The head swims along its vector, turned a little by noise in space and "time", and bounces off the box mesh
// found through the BVH (bindings 10 to 12). One record at binding 0, one invocation.

layout(local_size_x = 1) in;

// Must match SnakeParticle in scenes/compute/SnakeEffect.hpp (32 bytes).
struct SnakeHead
{
    vec4 position;  // w = 0
    vec4 vector;    // direction of travel; its length is the speed in units per second; w = 0
};

layout(std430, binding = 0) buffer SnakeBuffer { SnakeHead snakeHeads[]; };

uniform float time;

const float SnakeStep = 1.0 / 60.0;
const float SnakeTurn = 0.8;

void main()
{
    if (gl_GlobalInvocationID.x != 0u || snakeHeads.length() < 1)
        return;
    vec3 pos = snakeHeads[0].position.xyz;
    vec3 vec = snakeHeads[0].vector.xyz;
    float speed = length(vec);
    if (speed == 0.0)
        return;

    vec3 q = pos * 0.35 + vec3(time * 0.4);
    vec3 steer = vec3(gradientNoise3(q), gradientNoise3(q + vec3(17.3, 5.1, 0.0)), gradientNoise3(q + vec3(0.0, 31.7, 11.9)));
    vec3 dir = safeNormalize(vec / speed + steer * SnakeTurn * SnakeStep * 4.0);
    if (dot(dir, dir) == 0.0)
        dir = vec / speed;

    bvhMoveAndBounce(pos, dir, dir * speed * SnakeStep, 1.0);
    snakeHeads[0].position = vec4(pos, 0.0);
    snakeHeads[0].vector = vec4(dir * speed, 0.0);
}
