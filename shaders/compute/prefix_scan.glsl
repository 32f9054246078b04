#version 430
// shaders/compute/prefix_scan.glsl: exclusive prefix sum of one block of 1024 uints per work group, in place.
// Binding 0: the values (the first numValues are scanned; the rest are read as 0 and not written).
// Binding 1: when storeLastValues is 1, the block's total goes to entry gl_WorkGroupID.x.
//
// Few invocations with long runs: the software renderer runs a work group's invocations a vector at a time and
// switches between the vectors at every barrier, so 16 invocations of 64 values each (four scan steps) took half
// the time of 128 invocations of 8 values with a shared copy of the block.

layout(local_size_x = 16) in;

uniform int numValues;
uniform int storeLastValues;

layout(std430, binding = 0) buffer ScanValueBuffer { uint scanValues[]; };
layout(std430, binding = 1) writeonly buffer ScanSumBuffer { uint scanBlockSums[]; };

const uint ScanBlock = 1024u;
const uint ScanThreads = 16u;
const uint ScanPerThread = ScanBlock / ScanThreads;

shared uint s_partials[ScanThreads];

void main()
{
    uint lid = gl_LocalInvocationID.x;
    uint first = gl_WorkGroupID.x * ScanBlock + lid * ScanPerThread;
    uint n = min(uint(max(numValues, 0)), uint(scanValues.length()));

    // Each invocation sums its own run of 64 values.
    uint run = 0u;
    for (uint k = 0u; k < ScanPerThread; k++)
    {
        uint i = first + k;
        run += (i < n) ? scanValues[i] : 0u;
    }
    s_partials[lid] = run;
    barrier();

    // Inclusive scan of the 16 run totals (Hillis-Steele).
    for (uint step = 1u; step < ScanThreads; step <<= 1u)
    {
        uint add = (lid >= step) ? s_partials[lid - step] : 0u;
        barrier();
        s_partials[lid] += add;
        barrier();
    }

    // Then writes its run's exclusive sums, starting from the total of the runs before it.
    run = (lid > 0u) ? s_partials[lid - 1u] : 0u;
    for (uint k = 0u; k < ScanPerThread; k++)
    {
        uint i = first + k;
        if (i < n)
        {
            uint v = scanValues[i];
            scanValues[i] = run;
            run += v;
        }
    }
    if (storeLastValues != 0 && lid == ScanThreads - 1u)
        scanBlockSums[gl_WorkGroupID.x] = s_partials[ScanThreads - 1u];
}
