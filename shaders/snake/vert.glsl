#version 430
// shaders/snake/vert.glsl: vertex stage of the snake's point. Attribute 0 (bound by index) is the head's position,
// read from the 32-byte record; the size comes from glPointSize.

layout(location = 0) in vec3 positionAttrib;

uniform mat4 posToClip;     // world to clip

void main()
{
    gl_Position = posToClip * vec4(positionAttrib, 1.0);
}
