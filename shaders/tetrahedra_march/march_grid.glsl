// shaders/tetrahedra_march/march_grid.glsl: the grid, the tetrahedra and the vertex counts that the count and
// emit programs of the dynamic mesh share. Follows decl, hg_sdf, noise and the scene file, which defines
// float sceneDistance(vec3 p); march_count.glsl or march.glsl follows it.
//
// One invocation per cube, 4 x 4 x 4 cubes per work group (the file that follows declares the group size;
// march_count.glsl takes 8 x 8 x 8); cube = x + numCubes.x * (y + numCubes.y * z). Each
// cube is split into six tetrahedra around its diagonal from corner (0, 0, 0) to (1, 1, 1), the same way in every
// cube, so neighbouring cubes share their faces' triangulation and the surface has no cracks.
//
// That split cuts each face along the diagonal from its lowest corner to its highest. Where those two corners are
// outside and the other two inside, the cut parts the inside corners, and a sheet about a cube thick that runs
// across the face gets a hole lined with walls from its top face to its bottom one (the same happens inside the
// cube when corners 0 and 7 are outside and an opposite pair inside). Such a face is cut along its other diagonal;
// as this depends on the face's own corners only, both cubes on it cut it alike. A cube with such a face (or such
// a pair) is split instead into twelve tetrahedra, each the cube's centre (sampled too) and half a face.

uniform vec4 cubeInfo;          // grid origin xyz, cube edge length w
uniform ivec3 numCubes;
uniform int isPrefixSumPass;
uniform int maxTetrahedras;     // tetrahedra looked at per cube (at most 6)

layout(std430, binding = 2) buffer MarchCountBuffer { uint marchCounts[]; };
// The groups that have a vertex: the count pass appends each (x | y << 10 | z << 20) and counts them in entry 0
// (of three), which the caller zeroes first; the emit pass can run over just these, one work group each. Their
// order varies from run to run; what a group writes does not depend on it.
layout(std430, binding = 3) buffer MarchGroupBuffer { uint marchGroupDispatch[3]; uint marchGroups[]; };

// The 5 x 5 x 5 corners of this group's cubes, each evaluated once.
shared float s_corner[125];
shared uint s_groupHasVertices;

// This invocation's cube in its group, defined by the file that follows, which declares the group's size.
uvec3 marchLocalCube();

// The group that this work group processes, set first by main: its own, or one from the list.
uvec3 marchGroup;
uvec3 marchGroupCorner;         // its first cube

void marchSelectGroup(bool fromList, uint cubesPerAxis)
{
    uint g = fromList ? marchGroups[gl_WorkGroupID.x] : 0u;
    marchGroup = fromList ? uvec3(g & 1023u, (g >> 10) & 1023u, g >> 20) : gl_WorkGroupID;
    marchGroupCorner = marchGroup * cubesPerAxis;
}

// Corner c of a cube: bit 0 = +x, bit 1 = +y, bit 2 = +z. Tetrahedron t is corners 0, a, b, 7.
const int MarchTetA[6] = int[6](1, 1, 2, 2, 4, 4);
const int MarchTetB[6] = int[6](3, 5, 3, 6, 5, 6);

uvec3 marchCornerOffset(int c)
{
    return uvec3(uint(c & 1), uint((c >> 1) & 1), uint((c >> 2) & 1));
}

// Position of a grid corner. Every cube and group computes a corner from the same integers, so a corner shared by
// neighbours gets the same position and the same distance (and sign) in all of them.
vec3 marchCornerPosition(uvec3 corner)
{
    precise vec3 p = cubeInfo.xyz + vec3(corner) * cubeInfo.w;
    return p;
}

// Face f of a cube as its corners p, q, r, s: p and s on the diagonal of the six tetrahedra, q and r the others.
// Faces x = 0, x = 1, y = 0, y = 1, z = 0, z = 1.
const int MarchFaceP[6] = int[6](0, 1, 0, 2, 0, 4);
const int MarchFaceQ[6] = int[6](2, 3, 1, 3, 1, 5);
const int MarchFaceR[6] = int[6](4, 5, 4, 6, 2, 6);
const int MarchFaceS[6] = int[6](6, 7, 5, 7, 3, 7);

// The faces (bit f for face f) whose usual diagonal would part their inside corners, from the inside mask of the
// corners (bit c for corner c).
uint marchFlippedFaces(uint inside)
{
    uint faces = 0u;
    for (int f = 0; f < 6; f++)
    {
        uint diagonal = (1u << uint(MarchFaceP[f])) | (1u << uint(MarchFaceS[f]));
        uint others = (1u << uint(MarchFaceQ[f])) | (1u << uint(MarchFaceR[f]));
        if ((inside & (diagonal | others)) == others)
            faces |= 1u << uint(f);
    }
    return faces;
}

// Whether the cube is split around its centre: a flipped face, or corners 0 and 7 outside with an opposite pair
// inside (1 and 6, 2 and 5, 4 and 3), which the six tetrahedra would part too. Only with all six tetrahedra.
bool marchSplitsAtCentre(uint inside, int numTets)
{
    bool body = (inside & 0x81u) == 0u && ((inside & 0x42u) == 0x42u || (inside & 0x24u) == 0x24u || (inside & 0x18u) == 0x18u);
    return numTets == 6 && (body || marchFlippedFaces(inside) != 0u);
}

// The centre of a cube, from its grid integers.
vec3 marchCubeCentre(uvec3 cube)
{
    precise vec3 p = cubeInfo.xyz + (vec3(cube) + vec3(0.5)) * cubeInfo.w;
    return p;
}

// The inside mask of the eight corner distances.
uint marchInsideMask(float d[8])
{
    uint inside = 0u;
    for (int c = 0; c < 8; c++)
        inside |= (d[c] < 0.0) ? (1u << uint(c)) : 0u;
    return inside;
}

// Number of triangles (0 to 2) for the inside pattern of a tetrahedron.
int marchTriangleCount(int numInside)
{
    return (numInside == 0 || numInside == 4) ? 0 : ((numInside == 2) ? 2 : 1);
}

// Where the count pass keeps what the emit pass takes over, past the scanned counts (the cubes and the total) in
// entries the scan never reads: each grid corner's distance, then the centre's distance of each cube that splits
// there. The emit takes them rather than evaluating them again: the same function inlined in another program may
// round differently, and a corner or centre whose sign changed between the passes would change a cube's count.
uint marchCornerSlot(uvec3 corner)
{
    uvec3 n = uvec3(max(numCubes, ivec3(0))) + 1u;
    return uint(numCubes.x) * uint(numCubes.y) * uint(numCubes.z) + 1u + corner.x + n.x * (corner.y + n.y * corner.z);
}

uint marchCentreSlot(uvec3 cube)
{
    uvec3 n = uvec3(max(numCubes, ivec3(0))) + 1u;
    return marchCornerSlot(uvec3(0u)) + n.x * n.y * n.z + cube.x + uint(numCubes.x) * (cube.y + uint(numCubes.y) * cube.z);
}

// Every invocation of the group calls this: the group's corners into s_corner, two per invocation, evaluated and
// kept (count) or taken from the count pass (emit).
void marchLoadCorners(bool counting)
{
    uvec3 groupCorner = marchGroupCorner;
    for (uint k = gl_LocalInvocationIndex; k < 125u; k += 64u)
    {
        uvec3 corner = groupCorner + uvec3(k % 5u, (k / 5u) % 5u, k / 25u);
        if (counting)
        {
            s_corner[k] = sceneDistance(marchCornerPosition(corner));
            marchCounts[marchCornerSlot(corner)] = floatBitsToUint(s_corner[k]);
        }
        else
            s_corner[k] = uintBitsToFloat(marchCounts[marchCornerSlot(corner)]);
    }
}

// The eight corner distances of this invocation's cube (after marchLoadCorners and a barrier); returns how many
// corners lie inside.
int marchCubeCorners(out float d[8])
{
    uvec3 l = marchLocalCube();
    int numInside = 0;
    for (int c = 0; c < 8; c++)
    {
        uint k = (l.x + uint(c & 1)) + 5u * ((l.y + uint((c >> 1) & 1)) + 5u * (l.z + uint((c >> 2) & 1)));
        d[c] = s_corner[k];
        numInside += (d[c] < 0.0) ? 1 : 0;
    }
    return numInside;
}

// The cube's vertex count: three per triangle of its first numTets tetrahedra, or of its twelve around the centre
// (distance dc) when it splits there.
uint marchCubeCount(float d[8], int numInside, int numTets, float dc)
{
    uint count = 0u;
    if (numInside == 0 || numInside == 8)
        return 0u;
    uint inside = marchInsideMask(d);
    if (marchSplitsAtCentre(inside, numTets))
    {
        uint flipped = marchFlippedFaces(inside);
        int nc = (dc < 0.0) ? 1 : 0;
        for (int f = 0; f < 6; f++)
        {
            bool flip = (flipped & (1u << uint(f))) != 0u;
            // The face's two halves share its cut diagonal (a, b); o1 and o2 are the other corners.
            uint a = uint(flip ? MarchFaceQ[f] : MarchFaceP[f]), b = uint(flip ? MarchFaceR[f] : MarchFaceS[f]);
            uint o1 = uint(flip ? MarchFaceP[f] : MarchFaceQ[f]), o2 = uint(flip ? MarchFaceS[f] : MarchFaceR[f]);
            int nab = nc + int((inside >> a) & 1u) + int((inside >> b) & 1u);
            count += 3u * uint(marchTriangleCount(nab + int((inside >> o1) & 1u)));
            count += 3u * uint(marchTriangleCount(nab + int((inside >> o2) & 1u)));
        }
        return count;
    }
    for (int t = 0; t < numTets; t++)
    {
        int a = MarchTetA[t], b = MarchTetB[t];
        int ni = ((d[0] < 0.0) ? 1 : 0) + ((d[a] < 0.0) ? 1 : 0) + ((d[b] < 0.0) ? 1 : 0) + ((d[7] < 0.0) ? 1 : 0);
        count += 3u * uint(marchTriangleCount(ni));
    }
    return count;
}

// The centre's distance when the cube (corners d, numInside of them inside) splits at its centre, else 0; kept at
// marchCentreSlot.
float marchCentreDistance(uvec3 cube, float d[8], int numInside, int numTets)
{
    bool split = numInside != 0 && numInside != 8 && marchSplitsAtCentre(marchInsideMask(d), numTets);
    float dc = split ? sceneDistance(marchCubeCentre(cube)) : 0.0;
    if (split)
        marchCounts[marchCentreSlot(cube)] = floatBitsToUint(dc);
    return dc;
}

// Whether this invocation's cube lies inside the grid, and its index.
bool marchCubeIndex(out uint index)
{
    uvec3 cube = marchGroupCorner + marchLocalCube();
    index = cube.x + uint(numCubes.x) * (cube.y + uint(numCubes.y) * cube.z);
    return all(lessThan(cube, uvec3(max(numCubes, ivec3(0)))));
}

// The count pass: the cube's vertex count into marchCounts[cube], and the group into the list when it has any.
void marchCountPass()
{
    marchSelectGroup(false, 4u);
    uint index;
    bool inGrid = marchCubeIndex(index);
    if (gl_LocalInvocationIndex == 0u)
        s_groupHasVertices = 0u;
    marchLoadCorners(true);
    barrier();
    if (inGrid)
    {
        float d[8];
        int numInside = marchCubeCorners(d);
        int numTets = clamp(maxTetrahedras, 0, 6);
        float dc = marchCentreDistance(marchGroupCorner + marchLocalCube(), d, numInside, numTets);
        uint count = marchCubeCount(d, numInside, numTets, dc);
        marchCounts[index] = count;
        if (count != 0u)
            atomicOr(s_groupHasVertices, 1u);
    }
    barrier();
    if (gl_LocalInvocationIndex == 0u && s_groupHasVertices != 0u)
        marchGroups[atomicAdd(marchGroupDispatch[0], 1u)] = gl_WorkGroupID.x | (gl_WorkGroupID.y << 10) | (gl_WorkGroupID.z << 20);
}
