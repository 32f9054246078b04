// shaders/tetrahedra_march/march_count.glsl: the dynamic mesh's count pass alone, a program without the emit code.
// Follows decl, hg_sdf, noise, the scene file and march_grid.glsl. Writes each cube's vertex count (three per
// triangle) to counts[cube], the same counts as march.glsl's count pass, and lists the emit's groups of 4 x 4 x 4
// cubes that have vertices. Its own groups are 8 x 8 x 8 cubes: on the software renderer every work group costs a
// set-up of its own, and a larger group evaluates fewer shared corners twice (9^3 for 512 cubes, not 5^3 for 64).

layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;

uvec3 marchLocalCube()
{
    return gl_LocalInvocationID;
}

shared float s_countCorner[729];
shared uint s_blockHasVertices[8];
// The cubes that split at their centre (local numbers): their centres are evaluated after, spread over the group.
shared uint s_splitCubes[512];
shared uint s_numSplitCubes;
shared float s_countCentre[512];

void main()
{
    marchSelectGroup(false, 8u);
    uint index;
    bool inGrid = marchCubeIndex(index);
    uvec3 groupCorner = marchGroupCorner;
    // Kept for the emit pass too (see marchCornerSlot); corners shared with a neighbouring group get the same value
    // from both.
    for (uint k = gl_LocalInvocationIndex; k < 729u; k += 512u)
    {
        uvec3 corner = groupCorner + uvec3(k % 9u, (k / 9u) % 9u, k / 81u);
        s_countCorner[k] = sceneDistance(marchCornerPosition(corner));
        marchCounts[marchCornerSlot(corner)] = floatBitsToUint(s_countCorner[k]);
    }
    if (gl_LocalInvocationIndex < 8u)
        s_blockHasVertices[gl_LocalInvocationIndex] = 0u;
    if (gl_LocalInvocationIndex == 0u)
        s_numSplitCubes = 0u;
    barrier();

    uvec3 l = marchLocalCube();
    float d[8];
    int numInside = 0;
    for (int c = 0; c < 8; c++)
    {
        uvec3 o = marchCornerOffset(c);
        d[c] = s_countCorner[(l.x + o.x) + 9u * ((l.y + o.y) + 9u * (l.z + o.z))];
        numInside += (d[c] < 0.0) ? 1 : 0;
    }
    int numTets = clamp(maxTetrahedras, 0, 6);
    if (inGrid && numInside != 0 && numInside != 8 && marchSplitsAtCentre(marchInsideMask(d), numTets))
        s_splitCubes[atomicAdd(s_numSplitCubes, 1u)] = gl_LocalInvocationIndex;
    barrier();
    // A loop over the few listed, not a branch in every cube: the software renderer runs both sides of a branch for
    // every invocation, but leaves a loop as soon as no invocation of the batch is in it.
    for (uint j = gl_LocalInvocationIndex; j < s_numSplitCubes; j += 512u)
    {
        uint local = s_splitCubes[j];
        uvec3 cube = marchGroupCorner + uvec3(local & 7u, (local >> 3) & 7u, local >> 6);
        float dc = sceneDistance(marchCubeCentre(cube));
        s_countCentre[local] = dc;
        marchCounts[marchCentreSlot(cube)] = floatBitsToUint(dc);
    }
    barrier();

    if (inGrid)
    {
        uint count = marchCubeCount(d, numInside, numTets, s_countCentre[gl_LocalInvocationIndex]);
        marchCounts[index] = count;
        if (count != 0u)
            atomicOr(s_blockHasVertices[(l.x >> 2) + 2u * ((l.y >> 2) + 2u * (l.z >> 2))], 1u);
    }
    barrier();

    // The emit's groups: the eight blocks of 4 x 4 x 4 cubes of this group.
    uint b = gl_LocalInvocationIndex;
    if (b < 8u && s_blockHasVertices[b] != 0u)
    {
        uvec3 g = gl_WorkGroupID * 2u + uvec3(b & 1u, (b >> 1) & 1u, b >> 2);
        marchGroups[atomicAdd(marchGroupDispatch[0], 1u)] = g.x | (g.y << 10) | (g.z << 20);
    }
}
