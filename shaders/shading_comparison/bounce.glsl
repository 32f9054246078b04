// shaders/shading_comparison/bounce.glsl: the beat's stretch of the mesh heights, shared by the forward and the shadow
// vertex stages so that shadows follow the blocks. Follows decl.glsl and knobs.glsl. With bounceEffect 1 the heights
// pulse once per bounce period, in a ripple from the centre; knob1.x (-40 to 40) adds up to one whole height to the
// stretch of each beat (0 leaves the picture as it is).

uniform int bounceEffect;
uniform float bounceTime;
uniform float bouncePeriod;
uniform float bounceScale;

// Heights stretch on each beat and settle again; the floor (y = 0) stays where it is.
vec3 bounce(vec3 p)
{
    if (bounceEffect != 1 || bouncePeriod <= 0.0)
        return p;
    float phase = fract((bounceTime - length(p.xz) * 0.02) / bouncePeriod);
    float pulse = exp(-5.0 * phase) * (1.0 - phase);
    return vec3(p.x, p.y * (1.0 + (bounceScale + knob1.x / 40.0) * pulse), p.z);
}
