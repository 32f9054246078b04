// shaders/postprocess/brightpass.glsl: keeps what is brighter than a threshold, the input of a bloom.
// Follows decl and knobs. A knob left at 0 takes the default named here, so an untuned pass still filters:
//   knob1.x  the threshold on luminance (default 0.8)
//   knob2.x  the width of the soft knee above it (default 0: a hard cut)
//   knob5.x  a gain on what passes (default 1)

layout(location = 0) in vec2 texVarying;

uniform sampler2D inImage;

layout(location = 0) out vec4 color;

void main()
{
    vec3 c = texture(inImage, texVarying).rgb;
    float luma = dot(c, vec3(0.2126, 0.7152, 0.0722));
    float knee = max(knob2.x, 1e-4);
    float threshold = (knob1.x != 0.0) ? knob1.x : 0.8;
    float keep = clamp((luma - threshold) / knee, 0.0, 1.0);
    float gain = (knob5.x == 0.0) ? 1.0 : knob5.x;
    color = vec4(c * keep * gain, 1.0);
}
