// shaders/shading_comparison/point_strips.glsl: what the three strip programs share: which vertical strips of the
// viewport a point's sprite may touch. Follows decl. The software renderer rasterises each 64-pixel tile on one
// thread and a batch of points in order, so points that come in letter order keep one or two threads busy; sorted
// into strips (each strip's points in their own order) and drawn strip by strip in chunks, every pixel still sees
// its fragments in the same order while the tiles of a batch spread over all threads.
// Binding 0: the particle records. 1: four packed counts per block (8 bits per strip). 2: the strip totals and a
// flag. 3: the sorted particle indices. 4: each block's first place in each strip. 5: where each chunk of each strip
// starts among the sorted indices.

uniform mat4 posToClip;         // world to clip, as for the draw
uniform vec4 stripViewport;     // the viewport: x, y, width, height in pixels
uniform float stripOrigin;      // window x where strip 0 starts
uniform float stripWidth;       // pixels, at least twice stripHalfSize
uniform uint numStrips;         // 1 to 16
uniform float stripHalfSize;    // half the sprite's width plus a margin, pixels
uniform uint numParticles;

const uint StripBlock = 64u;    // particles per block, one invocation each
const uint StripChunk = 8192u;  // points per draw of one strip
const uint MaxStrips = 16u;
const int StripCulled = -1;     // the sprite cannot touch the viewport
const int StripUnknown = -2;    // no safe answer: the caller draws the points unsorted

layout(std430, binding = 0) readonly buffer StripParticleBuffer { Particle stripParticles[]; };
layout(std430, binding = 1) buffer StripCountBuffer { uvec4 stripBlockCounts[]; };
layout(std430, binding = 2) buffer StripControlBuffer { uint stripTotals[MaxStrips]; uint stripUnknown; };
layout(std430, binding = 3) writeonly buffer StripSlotBuffer { uint stripSlots[]; };
layout(std430, binding = 4) buffer StripBaseBuffer { uint stripBlockBases[]; };
layout(std430, binding = 5) buffer StripChunkBuffer { uint stripChunkStarts[]; };

// The first and last strip (s0 | s1 << 8) of particle i, or StripCulled or StripUnknown. Conservative: a point that
// may reach a strip's pixels is listed in it; the draw's scissor cuts what lies outside.
int classifyPoint(uint i)
{
    vec4 c = posToClip * vec4(stripParticles[i].position.xyz, 1.0);
    if (any(isnan(c)) || any(isinf(c)))
        return StripUnknown;
    // Behind the eye no point lies in the clip volume (-w <= z <= w has no solution), so clipping drops it.
    if (c.w < 0.0)
        return StripCulled;
    if (c.w == 0.0)
        return StripUnknown;
    vec2 win = (c.xy / c.w * 0.5 + 0.5) * stripViewport.zw + stripViewport.xy;
    if (any(isnan(win)))
        return StripUnknown;
    vec2 lo = win - vec2(stripHalfSize);
    vec2 hi = win + vec2(stripHalfSize);
    if (hi.x < stripViewport.x || lo.x > stripViewport.x + stripViewport.z ||
        hi.y < stripViewport.y || lo.y > stripViewport.y + stripViewport.w)
        return StripCulled;
    float last = float(numStrips - 1u);
    int s0 = int(clamp(floor((lo.x - stripOrigin) / stripWidth), 0.0, last));
    int s1 = int(clamp(floor((hi.x - stripOrigin) / stripWidth), 0.0, last));
    return s0 | (s1 << 8);
}

// The particles [first, end) of block b; false past the last block.
bool blockRange(uint b, out uint first, out uint end)
{
    first = b * StripBlock;
    end = min(first + StripBlock, numParticles);
    return first < numParticles;
}

// Eight-bit counters, four strips to a component.
void addToStrip(inout uvec4 counts, uint s)
{
    uint add = 1u << ((s & 3u) * 8u);
    uint q = s >> 2u;
    counts += uvec4(q == 0u ? add : 0u, q == 1u ? add : 0u, q == 2u ? add : 0u, q == 3u ? add : 0u);
}

uint countInStrip(uvec4 counts, uint s)
{
    uint q = s >> 2u;
    uint v = (q == 0u) ? counts.x : (q == 1u) ? counts.y : (q == 2u) ? counts.z : counts.w;
    return (v >> ((s & 3u) * 8u)) & 255u;
}
