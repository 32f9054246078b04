// shaders/shading_comparison/particle_vertex.glsl: vertex stage of the particles' point program. Follows decl.
// Attributes from the 64-byte particle record: position (byte 0), normal (byte 32) and its w as a scalar (byte 44).
// The point size comes from glPointSize, so this stage does not write gl_PointSize.

layout(location = 0) in vec3 positionAttrib;
layout(location = 1) in vec3 normalAttrib;
layout(location = 2) in float scalarAttrib;

uniform mat4 posToClip;     // world to clip

layout(location = 0) out vec3 particleNormalVarying;
layout(location = 1) out float particleScalarVarying;
layout(location = 2) out vec3 particlePosVarying;

void main()
{
    gl_Position = posToClip * vec4(positionAttrib, 1.0);
    particleNormalVarying = normalAttrib;
    particleScalarVarying = scalarAttrib;
    particlePosVarying = positionAttrib;
}
