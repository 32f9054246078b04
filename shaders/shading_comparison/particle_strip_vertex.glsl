// shaders/shading_comparison/particle_strip_vertex.glsl: vertex stage of the particles' point program for the
// draws by strips: vertex k is particle stripSlots[k] (point_strips_scatter.glsl), its position and colour read from
// the records and from "particles_color_cs"'s colours; the same point as particle_vertex.glsl makes of it. Follows
// decl.

layout(std430, binding = 0) readonly buffer DrawParticleBuffer { Particle drawParticles[]; };
layout(std430, binding = 1) readonly buffer DrawColorBuffer { vec4 drawColors[]; };
layout(std430, binding = 3) readonly buffer DrawSlotBuffer { uint drawSlots[]; };

uniform mat4 posToClip;     // world to clip
uniform float pointSize;    // the disc's diameter in pixels

layout(location = 0) flat out vec4 particleColorVarying;

void main()
{
    uint i = drawSlots[gl_VertexID];
    gl_Position = posToClip * vec4(drawParticles[i].position.xyz, 1.0);
    gl_PointSize = pointSize + 1.0;
    particleColorVarying = drawColors[i];
}
