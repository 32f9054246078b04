// shaders/shading_comparison/particle_splat.glsl: the particles' points drawn by compute, leaving the bytes the
// point program leaves: work groups of one invocation per pixel of a tile of 4 x 4 pixels that some point reaches.
// Each pixel walks its tile's points in particle order and does in a register what the depth test (GL_LESS), the
// fragment stage and the blend (source alpha, one) do to it, then stores once. Follows decl, particle_point and
// particle_splat_rgba or particle_splat_red.
// The k-th work group to start takes the k-th tile, and there are more groups than tiles (the rest end at once): the
// driver hands each of its threads a fixed run of groups, and a tile's cost is not known beforehand (the summaries
// skip most hidden points), so with one group per tile a thread dealt costly tiles kept working long after the
// rest; now a thread that is ahead takes more tiles. One tile per group, taken before any loop: Mesa 22.3's llvmpipe
// mixes up lanes in a loop that takes its work from an atomic counter (persistent groups gave wrong pixels).
// Bindings: 0 the points of "particles_splat_points_cs", 1 the colours of "particles_color_cs", 2 the particle
// indices of all tiles, tile by tile, 3 per tile where its indices, groups and spans start, 4 the tiles to run, 5 and
// 6 the summaries of groups and spans, 7 the count of groups started (zero before the dispatch). Image 1: the depth
// each pixel ends with, for the pass that writes it back.

// The tile's pixels laid out along x (row by row): the software renderer runs a group's invocations in batches along
// x alone, so a group of 4 x 4 filled half of each batch of eight.
layout(local_size_x = 16) in;

const uint SplatTileSize = 4u;      // PointSplat::TileSize

uniform float pointSize;
uniform ivec4 splatRegion;      // pixels that can get fragments: x0, y0, x1, y1 (exclusive)
uniform ivec2 splatOrigin;      // window position of tile 0's first pixel
uniform uint splatTilesX;       // tiles per row
uniform uint numSplatTiles;     // entries at binding 4
uniform int splatDepthMode;     // 0 no depth test, 1 tested, 2 tested and written
uniform sampler2D splatDepth;   // the depth buffer

layout(std430, binding = 0) readonly buffer SplatPointBuffer { vec4 splatPoints[]; };
layout(std430, binding = 1) readonly buffer SplatColorBuffer { vec4 splatColors[]; };
layout(std430, binding = 2) readonly buffer SplatEntryBuffer { uint splatEntries[]; };
layout(std430, binding = 3) readonly buffer SplatInfoBuffer { uvec4 splatInfo[]; };
layout(std430, binding = 4) readonly buffer SplatTileBuffer { uint splatTiles[]; };
layout(std430, binding = 7) buffer SplatStartBuffer { uint splatGroupsStarted; };
layout(r32f, binding = 1) writeonly uniform image2D splatDepthOut;

shared uint s_splatTile;

// Summaries (uvec2) of consecutive entries of a tile, SplatGroup entries to a group and SplatSpan to a span: the
// least depth of their points (float bits) and the tile's pixels their discs may reach, x0 | x1 << 8 | y0 << 16 |
// y1 << 24 in the tile, inclusive. A summary lets a pixel skip what cannot change it. PointSplat.cpp's sort builds
// them with the same sizes.
const uint SplatGroup = 8u;
const uint SplatSpan = 64u;

layout(std430, binding = 5) readonly buffer SplatGroupBuffer { uvec2 splatGroups[]; };
layout(std430, binding = 6) readonly buffer SplatSpanBuffer { uvec2 splatSpans[]; };

// Whether the entries of the summary may change the pixel at local (in the tile) with depth.
bool splatNeeded(uvec2 summary, uvec2 local, float depth)
{
    uvec4 b = (uvec4(summary.y) >> uvec4(0u, 8u, 16u, 24u)) & 255u;
    return local.x >= b.x && local.x <= b.y && local.y >= b.z && local.y <= b.w &&
           (splatDepthMode == 0 || uintBitsToFloat(summary.x) < depth);
}

void main()
{
    if (gl_LocalInvocationIndex == 0u)
        s_splatTile = atomicAdd(splatGroupsStarted, 1u);
    barrier();
    uint k = s_splatTile;
    if (k >= numSplatTiles)
        return;
    uint tile = splatTiles[k];
    uvec2 local = uvec2(gl_LocalInvocationIndex & 3u, gl_LocalInvocationIndex >> 2);
    ivec2 pixel = splatOrigin + ivec2(uvec2(tile % splatTilesX, tile / splatTilesX) * SplatTileSize + local);
    if (any(lessThan(pixel, splatRegion.xy)) || any(greaterThanEqual(pixel, splatRegion.zw)))
        return;

    vec4 dst = imageLoad(splatTarget, pixel);
    float depth = (splatDepthMode > 0) ? texelFetch(splatDepth, pixel, 0).r : 0.0;
    vec2 centre = vec2(pixel) + 0.5;
    // Entries [x, y) of the tile; its groups start at z, its spans at w.
    uvec4 info = splatInfo[tile];
    uint numEntries = info.y - info.x;
    uint numGroups = (numEntries + SplatGroup - 1u) / SplatGroup;
    uint numSpans = (numEntries + SplatSpan - 1u) / SplatSpan;
    // A loop whose condition fails in every lane ends at once: that is how lanes skip work together. (No continue:
    // it would make the counters differ between lanes to the compiler.)
    for (uint s = 0u; s < numSpans; s++)
    {
        bool spanNeeded = splatNeeded(splatSpans[info.w + s], local, depth);
        uint groupEnd = min(numGroups, (s + 1u) * (SplatSpan / SplatGroup));
        for (uint g = s * (SplatSpan / SplatGroup); spanNeeded && g < groupEnd; g++)
        {
            bool groupNeeded = splatNeeded(splatGroups[info.z + g], local, depth);
            uint entryEnd = min(info.y, info.x + (g + 1u) * SplatGroup);
            for (uint e = info.x + g * SplatGroup; groupNeeded && e < entryEnd; e++)
            {
                uint i = splatEntries[e];
                vec4 p = splatPoints[i];
                float coverage = pointCoverage(centre, p.xy, pointSize);
                if (coverage > 0.0 && (splatDepthMode == 0 || p.z < depth))
                {
                    vec4 color = splatColors[i];
                    precise float alpha = color.a * coverage;
                    // What the blend unit does: source times its alpha, then plus the destination, each rounded on
                    // its own.
                    if (SplatRedOnly)
                    {
                        precise float r = color.r * alpha + dst.r;
                        dst.r = r;
                    }
                    else
                    {
                        precise vec4 blended = vec4(color.rgb, alpha) * alpha + dst;
                        dst = blended;
                    }
                    if (splatDepthMode == 2)
                        depth = p.z;
                }
            }
        }
    }
    imageStore(splatTarget, pixel, dst);
    if (splatDepthMode == 2)
        imageStore(splatDepthOut, pixel, vec4(depth));
}
