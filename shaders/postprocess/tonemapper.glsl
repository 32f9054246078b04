// shaders/postprocess/tonemapper.glsl: maps a scene-linear image to display values through the film look-up
// table. Follows decl and knobs. knob3.x the exposure in stops of four (-1 to 1: -4 to +4 stops), knob1.x how
// much of the plain clamped image is mixed back (0: all film).
//
// The table, "assets/FilmLut.tga" (written by tools/make_film_lut.cpp): 256 x 1 texels; texel i holds in R, G and
// B the display value of that channel for a scene value v with log2(v) = -8 + 12 * i / 255. It is read at texel
// centres with level 0 only, so neither the wrap mode nor the mipmaps blend the ends.

layout(location = 0) in vec2 texVarying;

uniform sampler2D inImage;
uniform sampler2D filmLutImage;

layout(location = 0) out vec4 color;

float filmLutCoord(float v)
{
    float u = clamp((log2(max(v, 1e-10)) + 8.0) / 12.0, 0.0, 1.0);
    return (u * 255.0 + 0.5) / 256.0;
}

void main()
{
    vec4 c = texture(inImage, texVarying);
    vec3 v = c.rgb * exp2(knob3.x * 4.0);
    vec3 film = vec3(textureLod(filmLutImage, vec2(filmLutCoord(v.r), 0.5), 0.0).r,
                     textureLod(filmLutImage, vec2(filmLutCoord(v.g), 0.5), 0.0).g,
                     textureLod(filmLutImage, vec2(filmLutCoord(v.b), 0.5), 0.0).b);
    color = vec4(mix(film, saturate(v), saturate(knob1.x)), c.a);
}
