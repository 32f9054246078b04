#version 430
// shaders/tessellation/simple_vertex.glsl: vertex stage of the tessellation test program. Passes the object-space
// corner on; the evaluation stage displaces and transforms the tessellated points.

layout(location = 0) in vec3 positionAttrib;
layout(location = 1) in vec3 normalAttrib;
layout(location = 2) in vec2 texCoordAttrib;

layout(location = 0) out vec3 controlPos;
layout(location = 1) out vec3 controlNormal;
layout(location = 2) out vec2 controlTexCoord;

void main()
{
    controlPos = positionAttrib;
    controlNormal = normalAttrib;
    controlTexCoord = texCoordAttrib;
    gl_Position = vec4(positionAttrib, 1.0);
}
