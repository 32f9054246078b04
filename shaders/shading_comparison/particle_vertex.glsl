// shaders/shading_comparison/particle_vertex.glsl: vertex stage of the particles' point program. Follows decl, noise
// and particle_point. Attributes: the position from the 64-byte particle record (byte 0) and the point's colour,
// which "particles_color_cs" (particle_color.glsl) has worked out once per particle. The point's window centre and
// depth go to the fragment stage, which cuts the disc and writes the depth itself: the same numbers the compute
// draw works from.

layout(location = 0) in vec3 positionAttrib;
layout(location = 3) in vec4 colorAttrib;

uniform mat4 posToClip;         // world to clip
uniform float pointSize;        // the disc's diameter in pixels
uniform vec4 pointViewport;     // the viewport: x, y, width, height
uniform vec2 pointDepthRange;   // near, far

layout(location = 0) flat out vec4 particleColorVarying;
layout(location = 1) flat out vec3 pointWindowVarying;

void main()
{
    vec4 c = pointClip(posToClip, positionAttrib);
    gl_Position = c;
    gl_PointSize = pointSize + PointSpriteMargin;
    particleColorVarying = colorAttrib;
    pointWindowVarying = (pointStatus(c) == PointDrawn) ? pointWindow(c, pointViewport, pointDepthRange) : vec3(0.0);
}
