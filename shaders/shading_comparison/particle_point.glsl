// shaders/shading_comparison/particle_point.glsl: where a particle's point lands in the window and how much of each
// pixel its disc covers, written once for the point program and for the compute programs that must give the same
// bytes. Follows decl. Every step is precise, so that no stage's compiler fuses or reorders it differently.
// PointSplat's promise of the point program's bytes rests on this file, particle_splat_points and particle_splat:
// change them together (the sort's tile bounds in PointSplat.cpp follow pointCoverage's reach).
//
// Names taken here: PointSpriteMargin, PointDrawn, PointCulled, PointUnplaced, pointClip, pointStatus,
// pointWindow, pointCoverage.

// The sprite is this much wider than the disc's diameter, so that every pixel the disc touches lies well inside
// the square the rasterizer makes of it, whatever its sub-pixel snapping.
const float PointSpriteMargin = 2.0;

const float PointDrawn = 0.0;       // the rasterizer draws the point
const float PointCulled = 1.0;      // clipping drops it: its centre lies outside the clip volume
const float PointUnplaced = 2.0;    // w == 0 or not finite: nothing can be promised about it

vec4 pointClip(mat4 toClip, vec3 position)
{
    precise vec4 c = toClip * vec4(position, 1.0);
    return c;
}

// Points are clipped by their centre: inside when -w <= x, y, z <= w.
float pointStatus(vec4 c)
{
    if (any(isnan(c)) || any(isinf(c)) || c.w == 0.0)
        return PointUnplaced;
    bool inside = all(lessThanEqual(-vec3(c.w), c.xyz)) && all(lessThanEqual(c.xyz, vec3(c.w)));
    return inside ? PointDrawn : PointCulled;
}

// The window-space centre (xy) and depth (z) of clip position c for viewport (x, y, width, height) and depth range
// (near, far).
vec3 pointWindow(vec4 c, vec4 viewport, vec2 depthRange)
{
    // Times the reciprocal, as the software renderer's own viewport mapping does: the depth then equals the
    // rasterizer's, and only the pixels the old sprite's edge cut off see another picture.
    precise float invW = 1.0 / c.w;
    precise vec3 ndc = c.xyz * invW;
    precise vec2 halfSize = 0.5 * viewport.zw;
    precise vec2 centre = ndc.xy * halfSize + (viewport.xy + halfSize);
    precise float depth = ndc.z * (0.5 * (depthRange.y - depthRange.x)) + 0.5 * (depthRange.x + depthRange.y);
    return vec3(centre, depth);
}

// The coverage of the pixel whose centre is at pixel by a disc of diameter pointSize around centre, with a rim
// antialiased over one pixel: what GL gives a smoothed point. 0 where the disc does not reach.
float pointCoverage(vec2 pixel, vec2 centre, float pointSize)
{
    precise vec2 d = pixel - centre;
    precise float dist = sqrt(d.x * d.x + d.y * d.y);
    precise float coverage = clamp(0.5 * pointSize + 0.5 - dist, 0.0, 1.0);
    return coverage;
}
