// shaders/shading_comparison/particle_splat_depth_fragment.glsl: fragment stage of "particles_splat_depth": the
// depth "particles_splat_cs" left for the pixel, written with depth function GL_ALWAYS and colour writes off. Follows
// decl.

uniform sampler2D splatDepthCopy;

void main()
{
    gl_FragDepth = texelFetch(splatDepthCopy, ivec2(gl_FragCoord.xy), 0).r;
}
