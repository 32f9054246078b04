#version 430
// shaders/postprocess/fast_gaussian.glsl: one direction of a 9-tap Gaussian blur, using linear filtering to read
// two texels per fetch. dir is (1, 0) or (0, 1); step is one texel in that direction.

layout(location = 0) in vec2 texVarying;

uniform sampler2D inImage;
uniform vec2 dir;
uniform float step;

layout(location = 0) out vec4 color;

void main()
{
    const float offsets[3] = float[](0.0, 1.3846153846, 3.2307692308);
    const float weights[3] = float[](0.2270270270, 0.3162162162, 0.0702702703);
    vec4 sum = texture(inImage, texVarying) * weights[0];
    for (int i = 1; i < 3; i++)
    {
        vec2 o = dir * (offsets[i] * step);
        sum += texture(inImage, texVarying + o) * weights[i];
        sum += texture(inImage, texVarying - o) * weights[i];
    }
    color = sum;
}
