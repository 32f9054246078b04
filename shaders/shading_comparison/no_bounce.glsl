// shaders/shading_comparison/no_bounce.glsl: bounce.glsl's bounce() for geometry drawn with bounceEffect 0 (the dynamic
// mesh): the point as it is, without the uniforms or the per-vertex work of the beat.

vec3 bounce(vec3 p)
{
    return p;
}
