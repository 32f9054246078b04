// shaders/shading_comparison/point_strips_scan.glsl: "particles_strip_scan_cs": each block's first place in each
// strip (the points of earlier blocks in it), the strips' totals, and where each chunk of each strip starts in the
// draw order: chunk 0 of every strip in strip order, then chunk 1 of every strip, and so on. Follows decl and
// point_strips. One work group, one invocation per strip.

layout(local_size_x = 16) in;

shared uint s_totals[MaxStrips];

void main()
{
    uint s = gl_LocalInvocationID.x;
    uint running = 0u;
    if (s < numStrips)
    {
        uint numBlocks = (numParticles + StripBlock - 1u) / StripBlock;
        for (uint b = 0u; b < numBlocks; b++)
        {
            stripBlockBases[b * MaxStrips + s] = running;
            running += countInStrip(stripBlockCounts[b], s);
        }
        stripTotals[s] = running;
    }
    s_totals[s] = running;
    barrier();
    if (s >= numStrips)
        return;
    uint numChunks = (running + StripChunk - 1u) / StripChunk;
    for (uint j = 0u; j < numChunks; j++)
    {
        uint before = j * StripChunk;
        uint place = 0u;
        for (uint r = 0u; r < numStrips; r++)
        {
            uint n = s_totals[r];
            place += min(n, before);
            if (r < s && n > before)
                place += min(n - before, StripChunk);
        }
        stripChunkStarts[j * MaxStrips + s] = place;
    }
}
