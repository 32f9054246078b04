// shaders/raymarch/raymarch.glsl: stage-neutral helpers of the ray-march programs: the camera ray, sky, fog and
// texture projection. Follows decl, noise, hg_sdf and knobs in either order; calls no scene function, so that it
// may come before or after the scene's file, and in compute programs as well as fragment ones.
// Names taken here: rmCameraRay, rmSky, rmFog, rmTriplanar, rmSunDirection, rmToDisplay.

// The direction to the sun (normalised).
const vec3 rmSunDirection = vec3(0.5773503, 0.5773503, -0.5773503);

// The view ray through pixel coordinate pixel of a size-pixel frame. direction is the camera's forward vector, its
// length the focal length in units of half the frame height; horizontal and vertical are unit vectors.
vec3 rmCameraRay(vec2 pixel, vec2 size, vec3 horizontal, vec3 vertical, vec3 direction)
{
    vec2 ndc = (2.0 * pixel - size) / max(size.y, 1.0);
    vec3 forward = (dot(direction, direction) > 0.0) ? direction : vec3(0.0, 0.0, -1.0);
    return safeNormalize(ndc.x * horizontal + ndc.y * vertical + 1.5 * forward);
}

// Sky radiance along rd: a blue gradient with a sun and its halo.
vec3 rmSky(vec3 rd)
{
    float up = saturate(rd.y * 0.5 + 0.5);
    vec3 sky = mix(vec3(0.75, 0.8, 0.86), vec3(0.25, 0.45, 0.8), up * up);
    float sun = max(dot(rd, rmSunDirection), 0.0);
    return sky + vec3(1.0, 0.85, 0.6) * (pow(sun, 600.0) * 4.0 + pow(sun, 12.0) * 0.25);
}

// Colour c seen through t units of haze along rd.
vec3 rmFog(vec3 c, float t, vec3 rd, float density)
{
    float f = 1.0 - exp(-t * density);
    return mix(c, rmSky(rd) * 0.9, saturate(f));
}

// A texture projected along the three axes and blended by the normal.
vec3 rmTriplanar(sampler2D s, vec3 p, vec3 n, float scale)
{
    vec3 w = abs(n);
    w = w * w * w;
    w /= max(w.x + w.y + w.z, 1e-6);
    return texture(s, p.yz * scale).rgb * w.x + texture(s, p.zx * scale).rgb * w.y + texture(s, p.xy * scale).rgb * w.z;
}

// Linear colour to the display: a soft shoulder and gamma 2.2.
vec3 rmToDisplay(vec3 c)
{
    c = c / (1.0 + c * 0.25);
    return pow(saturate(c), vec3(1.0 / 2.2));
}
