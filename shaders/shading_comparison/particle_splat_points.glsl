// shaders/shading_comparison/particle_splat_points.glsl: "particles_splat_points_cs": each particle's point for one
// view, as the point program places it: window centre, depth and whether the rasterizer draws it (PointDrawn,
// PointCulled or PointUnplaced). Follows decl and particle_point. One invocation per particle, work groups in rows
// of at most 65535; reads the 64-byte records at binding 0, writes one vec4 (centre x, y, depth, status) per
// particle at binding 1. The same calls on the same uniforms as particle_vertex.glsl: the splat's bytes are the
// point program's only while both place a point alike.

layout(local_size_x = 64) in;

uniform mat4 posToClip;
uniform vec4 pointViewport;
uniform vec2 pointDepthRange;
uniform uint numParticles;

layout(std430, binding = 0) readonly buffer SplatParticleBuffer { Particle splatParticles[]; };
layout(std430, binding = 1) writeonly buffer SplatPointBuffer { vec4 splatPointsOut[]; };

void main()
{
    uint i = (gl_WorkGroupID.y * 65535u + gl_WorkGroupID.x) * 64u + gl_LocalInvocationID.x;
    if (i >= numParticles)
        return;
    vec4 c = pointClip(posToClip, splatParticles[i].position.xyz);
    float status = pointStatus(c);
    splatPointsOut[i] = vec4((status == PointDrawn) ? pointWindow(c, pointViewport, pointDepthRange) : vec3(0.0), status);
}
