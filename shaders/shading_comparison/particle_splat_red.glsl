// shaders/shading_comparison/particle_splat_red.glsl: the target of "particles_splat_red_cs": an R32F image (the
// shadow map), only red blended. Follows decl and particle_point; particle_splat follows.

layout(r32f, binding = 0) uniform image2D splatTarget;
const bool SplatRedOnly = true;
