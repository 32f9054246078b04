// shaders/postprocess/display.glsl: shows a pass's output texture on the screen. Follows decl and knobs.

layout(location = 0) in vec2 texVarying;

uniform sampler2D inImage;

layout(location = 0) out vec4 color;

void main()
{
    color = vec4(texture(inImage, texVarying).rgb, 1.0);
}
