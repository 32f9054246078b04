#version 430
// shaders/tessellation/simple_tess_control.glsl: control stage of the tessellation test program: triangle patches,
// split 3 + knob5.x times on every edge and inside (knob5 is shared with the evaluation stage's knobs).

layout(vertices = 3) out;

layout(location = 0) in vec3 controlPos[];
layout(location = 1) in vec3 controlNormal[];
layout(location = 2) in vec2 controlTexCoord[];

layout(location = 0) out vec3 evalPos[];
layout(location = 1) out vec3 evalNormal[];
layout(location = 2) out vec2 evalTexCoord[];

uniform vec4 knob5;

void main()
{
    evalPos[gl_InvocationID] = controlPos[gl_InvocationID];
    evalNormal[gl_InvocationID] = controlNormal[gl_InvocationID];
    evalTexCoord[gl_InvocationID] = controlTexCoord[gl_InvocationID];
    if (gl_InvocationID == 0)
    {
        float level = clamp(3.0 + knob5.x, 1.0, 16.0);
        gl_TessLevelOuter[0] = level;
        gl_TessLevelOuter[1] = level;
        gl_TessLevelOuter[2] = level;
        gl_TessLevelInner[0] = level;
    }
}
