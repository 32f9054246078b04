// shaders/shading_comparison/point_strips_scatter.glsl: "particles_strip_scatter_cs": writes each point's index into
// every strip it may touch, in particle order within the strip, its chunk where the scan placed it. Follows decl and
// point_strips. One invocation per block.

layout(local_size_x = 64) in;

void main()
{
    uint b = gl_GlobalInvocationID.x;
    uint first, end;
    if (!blockRange(b, first, end))
        return;
    uvec4 counts = uvec4(0u);
    for (uint i = first; i < end; i++)
    {
        int strips = classifyPoint(i);
        if (strips < 0)
            continue;
        uint s0 = uint(strips) & 255u;
        uint s1 = uint(strips) >> 8u;
        for (uint s = s0; s <= s1; s++)
        {
            uint k = stripBlockBases[b * MaxStrips + s] + countInStrip(counts, s);
            stripSlots[stripChunkStarts[k / StripChunk * MaxStrips + s] + k % StripChunk] = i;
            addToStrip(counts, s);
        }
    }
}
