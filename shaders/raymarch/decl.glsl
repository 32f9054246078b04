#version 430
// shaders/raymarch/decl.glsl: the first file of every demo program: the version, shared constants, the particle
// record and small helpers. Stage-neutral: no inputs, outputs, uniforms, buffers or layouts, so that any stage (and
// forward_fragment.glsl right after it) may follow.
//
// Names taken here: PI, TAU, HALF_PI, Particle, saturate, lengthSquared, rotate2, safeNormalize, remap.

#define PI      3.14159265358979
#define TAU     6.28318530717959
#define HALF_PI 1.57079632679490

// One particle, and equally one vertex of the dynamic mesh: 64 bytes in std430, the layout of the C++ records.
//   position  xyz, w = 1
//   direction xyz (a particle's velocity once it moves), w = 0
//   normal    xyz; w is a per-particle scalar (vertex attribute 2 when drawn as points)
//   start     the place where the particle was seeded (a mesh vertex: its emitted position), w = 1
struct Particle
{
    vec4 position;
    vec4 direction;
    vec4 normal;
    vec4 start;
};

float saturate(float x)
{
    return clamp(x, 0.0, 1.0);
}

vec3 saturate(vec3 x)
{
    return clamp(x, vec3(0.0), vec3(1.0));
}

float lengthSquared(vec3 v)
{
    return dot(v, v);
}

// Counter-clockwise rotation by a radians, for p.xy = rotate2(a) * p.xy.
mat2 rotate2(float a)
{
    float c = cos(a);
    float s = sin(a);
    return mat2(c, s, -s, c);
}

// The unit vector along v, or zero for a (near) zero vector instead of NaN.
vec3 safeNormalize(vec3 v)
{
    float l2 = dot(v, v);
    return (l2 > 1e-30) ? v * inversesqrt(l2) : vec3(0.0);
}

// x mapped linearly from [a, b] to [c, d] (not clamped).
float remap(float x, float a, float b, float c, float d)
{
    return c + (x - a) * (d - c) / (b - a);
}
