// shaders/shading_comparison/point_strips_count.glsl: "particles_strip_count_cs": how many points of each block of
// StripBlock particles each strip gets. Follows decl and point_strips. One invocation per block.

layout(local_size_x = 64) in;

void main()
{
    uint b = gl_GlobalInvocationID.x;
    uint first, end;
    if (!blockRange(b, first, end))
        return;
    uvec4 counts = uvec4(0u);
    bool unknown = false;
    for (uint i = first; i < end; i++)
    {
        int strips = classifyPoint(i);
        if (strips == StripUnknown)
            unknown = true;
        if (strips < 0)
            continue;
        uint s0 = uint(strips) & 255u;
        uint s1 = uint(strips) >> 8u;
        addToStrip(counts, s0);
        if (s1 != s0)
            addToStrip(counts, s1);
    }
    stripBlockCounts[b] = counts;
    if (unknown)
        atomicOr(stripUnknown, 1u);
}
