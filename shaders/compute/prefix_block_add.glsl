#version 430
// shaders/compute/prefix_block_add.glsl: adds each block's scanned offset to the 1024 values of that block.
// One work group per block from block 1 on (block 0 starts at 0), so the blocks are added in parallel.
// Binding 0: the exclusive scan of the block totals; binding 1: the values.
// numBlocks and numValues bound the add, so entries past the scanned range stay as they are.

layout(local_size_x = 1024) in;

uniform int numBlocks;
uniform int numValues;

layout(std430, binding = 0) readonly buffer AddSumBuffer { uint addBlockSums[]; };
layout(std430, binding = 1) buffer AddValueBuffer { uint addValues[]; };

void main()
{
    uint n = min(uint(max(numValues, 0)), uint(addValues.length()));
    uint blocks = min(uint(max(numBlocks, 0)), uint(addBlockSums.length()));
    uint k = gl_WorkGroupID.x + 1u;
    uint i = k * 1024u + gl_LocalInvocationID.x;
    if (k < blocks && i < n)
        addValues[i] += addBlockSums[k];
}
