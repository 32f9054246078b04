// shaders/shading_comparison/particle_splat_rgba.glsl: the target of "particles_splat_rgba_cs": an RGBA32F image
// (the G-buffer's diffuse target), every channel blended. Follows decl and particle_point; particle_splat follows.

layout(rgba32f, binding = 0) uniform image2D splatTarget;
const bool SplatRedOnly = false;
