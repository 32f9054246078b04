// shaders/shading_comparison/point_strips_scan.glsl: "particles_strip_scan_cs": each block's first place in each
// strip (the points of earlier blocks in it) and the strips' totals. Follows decl and point_strips. One work group,
// one invocation per strip.

layout(local_size_x = 16) in;

void main()
{
    uint s = gl_LocalInvocationID.x;
    if (s >= numStrips)
        return;
    uint numBlocks = (numParticles + StripBlock - 1u) / StripBlock;
    uint running = 0u;
    for (uint b = 0u; b < numBlocks; b++)
    {
        stripBlockBases[b * MaxStrips + s] = running;
        running += countInStrip(stripBlockCounts[b], s);
    }
    stripTotals[s] = running;
}
