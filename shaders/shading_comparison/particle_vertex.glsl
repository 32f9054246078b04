// shaders/shading_comparison/particle_vertex.glsl: vertex stage of the particles' point program. Follows decl and
// noise. Attributes: the position from the 64-byte particle record (byte 0) and the point's colour, which
// "particles_color_cs" (particle_color.glsl) has worked out once per particle. The sprite is one pixel wider than
// pointSize so that the antialiased rim of the disc fits inside it.

layout(location = 0) in vec3 positionAttrib;
layout(location = 3) in vec4 colorAttrib;

uniform mat4 posToClip;     // world to clip
uniform float pointSize;    // the disc's diameter in pixels

layout(location = 0) flat out vec4 particleColorVarying;

void main()
{
    gl_Position = posToClip * vec4(positionAttrib, 1.0);
    gl_PointSize = pointSize + 1.0;
    particleColorVarying = colorAttrib;
}
