#version 430
// shaders/snake/frag.glsl: fragment stage of the snake's point: a warm head, its edge softened by point smoothing.

layout(location = 0) out vec4 color;

void main()
{
    color = vec4(1.0, 0.55, 0.15, 1.0);
}
