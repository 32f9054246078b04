#version 430
// shaders/compute/prefix_block_add.glsl: adds each block's scanned offset to the 1024 values of that block.
// One work group per block from block 1 on (block 0 starts at 0), so the blocks are added in parallel.
// Binding 0: the exclusive scan of the block totals; binding 1: the values.
// numBlocks and numValues bound the add, so entries past the scanned range stay as they are.
// 16 invocations of 64 values each: on the software renderer, cheaper than 1024 invocations of one.

layout(local_size_x = 16) in;

uniform int numBlocks;
uniform int numValues;

layout(std430, binding = 0) readonly buffer AddSumBuffer { uint addBlockSums[]; };
layout(std430, binding = 1) buffer AddValueBuffer { uint addValues[]; };

const uint AddThreads = 16u;

void main()
{
    uint n = min(uint(max(numValues, 0)), uint(addValues.length()));
    uint blocks = min(uint(max(numBlocks, 0)), uint(addBlockSums.length()));
    uint k = gl_WorkGroupID.x + 1u;
    if (k >= blocks)
        return;
    uint add = addBlockSums[k];
    for (uint j = 0u; j < 1024u / AddThreads; j++)
    {
        uint i = k * 1024u + j * AddThreads + gl_LocalInvocationID.x;
        if (i < n)
            addValues[i] += add;
    }
}
