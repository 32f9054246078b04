#version 430
// shaders/compute/prefix_scan.glsl: exclusive prefix sum of one block of 1024 uints per work group, in place.
// Binding 0: the values (the first numValues are scanned; the rest are read as 0 and not written).
// Binding 1: when storeLastValues is 1, the block's total goes to entry gl_WorkGroupID.x.

layout(local_size_x = 128) in;

uniform int numValues;
uniform int storeLastValues;

layout(std430, binding = 0) buffer ScanValueBuffer { uint scanValues[]; };
layout(std430, binding = 1) writeonly buffer ScanSumBuffer { uint scanBlockSums[]; };

const uint ScanBlock = 1024u;
const uint ScanThreads = 128u;
const uint ScanPerThread = ScanBlock / ScanThreads;

shared uint s_values[ScanBlock];
shared uint s_partials[ScanThreads];

void main()
{
    uint lid = gl_LocalInvocationID.x;
    uint blockStart = gl_WorkGroupID.x * ScanBlock;
    uint n = min(uint(max(numValues, 0)), uint(scanValues.length()));

    // Strided loads (neighbouring invocations read neighbouring values), then each invocation scans eight in a row.
    for (uint k = 0u; k < ScanPerThread; k++)
    {
        uint i = blockStart + k * ScanThreads + lid;
        s_values[k * ScanThreads + lid] = (i < n) ? scanValues[i] : 0u;
    }
    barrier();

    uint run = 0u;
    uint mine[ScanPerThread];
    for (uint k = 0u; k < ScanPerThread; k++)
    {
        mine[k] = run;
        run += s_values[lid * ScanPerThread + k];
    }
    s_partials[lid] = run;
    barrier();

    // Inclusive scan of the 128 run totals (Hillis-Steele).
    for (uint step = 1u; step < ScanThreads; step <<= 1u)
    {
        uint add = (lid >= step) ? s_partials[lid - step] : 0u;
        barrier();
        s_partials[lid] += add;
        barrier();
    }
    uint before = (lid > 0u) ? s_partials[lid - 1u] : 0u;

    for (uint k = 0u; k < ScanPerThread; k++)
        s_values[lid * ScanPerThread + k] = before + mine[k];
    barrier();

    for (uint k = 0u; k < ScanPerThread; k++)
    {
        uint i = blockStart + k * ScanThreads + lid;
        if (i < n)
            scanValues[i] = s_values[k * ScanThreads + lid];
    }
    if (storeLastValues != 0 && lid == ScanThreads - 1u)
        scanBlockSums[gl_WorkGroupID.x] = s_partials[ScanThreads - 1u];
}
