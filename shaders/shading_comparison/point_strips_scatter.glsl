// shaders/shading_comparison/point_strips_scatter.glsl: "particles_strip_scatter_cs": writes each point's index into
// every strip it may touch, in particle order within the strip. The strips are laid out in chunks of StripChunk:
// chunk 0 of every strip in strip order, then chunk 1 of every strip, and so on, as the draws take them. Follows
// decl and point_strips. One invocation per block.

layout(local_size_x = 64) in;

// Where the k-th point of strip s goes.
uint stripPlace(uint s, uint k)
{
    uint j = k / StripChunk;
    uint before = j * StripChunk;
    uint place = 0u;
    for (uint r = 0u; r < numStrips; r++)
    {
        uint n = stripTotals[r];
        place += min(n, before);
        if (r < s && n > before)
            place += min(n - before, StripChunk);
    }
    return place + k % StripChunk;
}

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
            stripSlots[stripPlace(s, stripBlockBases[b * MaxStrips + s] + countInStrip(counts, s))] = i;
            addToStrip(counts, s);
        }
    }
}
