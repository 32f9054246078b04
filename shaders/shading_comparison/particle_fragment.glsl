// shaders/shading_comparison/particle_fragment.glsl: fragment stage of the particles' point program. Follows decl
// and particle_point. Drawn with additive blending (source alpha, one) into "diffuse" only (the draw masks the other
// targets, which the particles leave as they are). Each point is a disc of diameter pointSize whose rim is
// antialiased over one pixel, the coverage of a smoothed point, measured from the centre the vertex stage placed;
// the sprite around it is wider, so the rasterizer's square never decides which pixels the disc reaches.

layout(location = 0) flat in vec4 particleColorVarying;
layout(location = 1) flat in vec3 pointWindowVarying;

uniform float pointSize;

layout(location = 0) out vec4 diffuse;

void main()
{
    float coverage = pointCoverage(gl_FragCoord.xy, pointWindowVarying.xy, pointSize);
    if (coverage <= 0.0)
        discard;
    gl_FragDepth = pointWindowVarying.z;
    precise float alpha = particleColorVarying.a * coverage;
    diffuse = vec4(particleColorVarying.rgb, alpha);
}
