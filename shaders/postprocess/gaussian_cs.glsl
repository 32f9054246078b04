// shaders/postprocess/gaussian_cs.glsl: the bloom: a Gaussian of the bright part of the source, kept over frames
// and added back. Follows decl and knobs. Groups of 16 x 16 over screenSize.
//
// Images (level 0, rgba32f): 0 the source (read), 1 the glow kept between frames (read and written), 2 this
// frame's blurred bright part (written), 3 the result, source + glow (written).
// intKnob.x taps on each side of the centre (0: the pixel alone), intKnob.y the blur radius in pixels.
// A knob left at 0 takes the default named here, so an untuned pass still glows:
//   knob1.x  the strength of the glow (default 1)
//   knob2.x  the brightness threshold (default 0.8)
//   knob4.x  how much of last frame's glow stays (default 0: none)

layout(local_size_x = 16, local_size_y = 16) in;

layout(rgba32f, binding = 0) readonly uniform image2D sourceImage;
layout(rgba32f, binding = 1) uniform image2D glowImage;
layout(rgba32f, binding = 2) writeonly uniform image2D scratchImage;
layout(rgba32f, binding = 3) writeonly uniform image2D outputImage;

uniform ivec4 intKnob;
uniform ivec2 screenSize;

vec3 brightPart(ivec2 p)
{
    vec3 c = imageLoad(sourceImage, clamp(p, ivec2(0), screenSize - 1)).rgb;
    float threshold = (knob2.x != 0.0) ? knob2.x : 0.8;
    return max(c - vec3(threshold), vec3(0.0));
}

void main()
{
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (p.x >= screenSize.x || p.y >= screenSize.y)
        return;

    int taps = clamp(intKnob.x, 0, 10);
    float radius = float(max(intKnob.y, 0));
    float spacing = (taps > 0) ? radius / float(taps) : 0.0;
    float sigma = max(radius * 0.5, 1e-3);
    vec3 sum = vec3(0.0);
    float weights = 0.0;
    for (int j = -taps; j <= taps; j++)
        for (int i = -taps; i <= taps; i++)
        {
            vec2 o = vec2(i, j) * spacing;
            float w = exp(-dot(o, o) / (2.0 * sigma * sigma));
            sum += brightPart(p + ivec2(round(o))) * w;
            weights += w;
        }
    vec3 bloom = sum / weights;

    vec3 glow = mix(bloom, imageLoad(glowImage, p).rgb, saturate(knob4.x));
    vec4 source = imageLoad(sourceImage, p);
    imageStore(glowImage, p, vec4(glow, 1.0));
    imageStore(scratchImage, p, vec4(bloom, 1.0));
    float strength = (knob1.x != 0.0) ? knob1.x : 1.0;
    imageStore(outputImage, p, vec4(source.rgb + glow * strength, source.a));
}
