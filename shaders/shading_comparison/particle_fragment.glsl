// shaders/shading_comparison/particle_fragment.glsl: fragment stage of the particles' point program. Follows decl.
// Drawn with additive blending (source alpha, one) into "diffuse" only (the draw masks the other targets, which
// the particles leave as they are). Each point is a disc of diameter pointSize whose rim is antialiased over one
// pixel, the coverage of a smoothed point, cut from a sprite of pointSize + 1 pixels by gl_PointCoord.

layout(location = 0) flat in vec4 particleColorVarying;

uniform float pointSize;

layout(location = 0) out vec4 diffuse;

void main()
{
    float spriteSize = pointSize + 1.0;
    float dist = length(gl_PointCoord - vec2(0.5)) * spriteSize;
    float coverage = clamp(0.5 * pointSize + 0.5 - dist, 0.0, 1.0);
    if (coverage <= 0.0)
        discard;
    diffuse = vec4(particleColorVarying.rgb, particleColorVarying.a * coverage);
}
