// shaders/tetrahedra_march/march_grid.glsl: the grid, the tetrahedra and the vertex counts that the count and
// emit programs of the dynamic mesh share. Follows decl, hg_sdf, noise and the scene file, which defines
// float sceneDistance(vec3 p); march_count.glsl or march.glsl follows it.
//
// One invocation per cube, 4 x 4 x 4 cubes per work group (the file that follows declares the group size;
// march_count.glsl takes 8 x 8 x 8); cube = x + numCubes.x * (y + numCubes.y * z). Each
// cube is split into six tetrahedra around its diagonal from corner (0, 0, 0) to (1, 1, 1), the same way in every
// cube, so neighbouring cubes share their faces' triangulation and the surface has no cracks.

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

// Number of triangles (0 to 2) for the inside pattern of a tetrahedron.
int marchTriangleCount(int numInside)
{
    return (numInside == 0 || numInside == 4) ? 0 : ((numInside == 2) ? 2 : 1);
}

// Every invocation of the group calls this: the group's corners into s_corner, two per invocation.
void marchLoadCorners()
{
    uvec3 groupCorner = marchGroupCorner;
    for (uint k = gl_LocalInvocationIndex; k < 125u; k += 64u)
        s_corner[k] = sceneDistance(marchCornerPosition(groupCorner + uvec3(k % 5u, (k / 5u) % 5u, k / 25u)));
}

// The eight corner distances of this invocation's cube (after marchLoadCorners and a barrier); returns how many
// corners lie inside.
int marchCubeCorners(out float d[8])
{
    uvec3 l = gl_LocalInvocationID;
    int numInside = 0;
    for (int c = 0; c < 8; c++)
    {
        uint k = (l.x + uint(c & 1)) + 5u * ((l.y + uint((c >> 1) & 1)) + 5u * (l.z + uint((c >> 2) & 1)));
        d[c] = s_corner[k];
        numInside += (d[c] < 0.0) ? 1 : 0;
    }
    return numInside;
}

// The cube's vertex count: three per triangle of its first numTets tetrahedra.
uint marchCubeCount(float d[8], int numInside, int numTets)
{
    uint count = 0u;
    if (numInside != 0 && numInside != 8)
        for (int t = 0; t < numTets; t++)
        {
            int a = MarchTetA[t], b = MarchTetB[t];
            int ni = ((d[0] < 0.0) ? 1 : 0) + ((d[a] < 0.0) ? 1 : 0) + ((d[b] < 0.0) ? 1 : 0) + ((d[7] < 0.0) ? 1 : 0);
            count += 3u * uint(marchTriangleCount(ni));
        }
    return count;
}

// Whether this invocation's cube lies inside the grid, and its index.
bool marchCubeIndex(out uint index)
{
    uvec3 cube = marchGroupCorner + gl_LocalInvocationID;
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
    marchLoadCorners();
    barrier();
    if (inGrid)
    {
        float d[8];
        int numInside = marchCubeCorners(d);
        uint count = marchCubeCount(d, numInside, clamp(maxTetrahedras, 0, 6));
        marchCounts[index] = count;
        if (count != 0u)
            atomicOr(s_groupHasVertices, 1u);
    }
    barrier();
    if (gl_LocalInvocationIndex == 0u && s_groupHasVertices != 0u)
        marchGroups[atomicAdd(marchGroupDispatch[0], 1u)] = gl_WorkGroupID.x | (gl_WorkGroupID.y << 10) | (gl_WorkGroupID.z << 20);
}
