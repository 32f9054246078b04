// shaders/tetrahedra_march/march.glsl: meshes sceneDistance(p) < 0 over a grid of cubes by marching tetrahedra.
// Follows decl, hg_sdf, noise, the scene file and march_grid.glsl (the grid, the tetrahedra and the counts).
//
// Two passes over the same grid, one invocation per cube, 4 x 4 x 4 cubes per work group:
//   isPrefixSumPass = 1: writes the cube's vertex count (three per triangle) to counts[cube] (march_count.glsl
//                        does the same in a program of its own, which the demo runs);
//   isPrefixSumPass = 0: reads the cube's offset from counts[cube] (their exclusive prefix sum) and writes its
//                        vertices there, whole triangles only, never past the end of the vertex buffer.
// Triangles wind counter-clockwise seen from outside (where the distance is >= 0). With useGroupList = 1 the emit
// pass runs over the count pass's list of groups that have vertices, one work group each, not over the grid.
//
// The emit pass works in three steps per group, so that the costly part is spread evenly over the invocations
// instead of running inside each cube's own loop over its tetrahedra: the cubes write their triangles' positions
// and list them; the group then takes the gradient at every listed vertex, sixty-four at a time; last it winds
// each listed triangle along its normals.

layout(local_size_x = 4, local_size_y = 4, local_size_z = 4) in;

layout(std430, binding = 1) buffer MarchVertexBuffer { Particle marchVertices[]; };

uniform int useGroupList;

// Up to 64 cubes x 6 tetrahedra x 2 triangles per group: the first vertex of each triangle written.
shared uint s_triangles[768];
shared uint s_numTriangles;
shared uint s_groupWork;

// Gradient of the distance by four samples at the corners of a small tetrahedron. One call site of sceneDistance
// in a loop: the compiler inlines every call, and the scene may be large.
const vec3 MarchGradientDirs[4] = vec3[4](vec3(1.0, -1.0, -1.0), vec3(-1.0, -1.0, 1.0), vec3(-1.0, 1.0, -1.0), vec3(1.0, 1.0, 1.0));

vec3 marchGradient(vec3 p, float e)
{
    vec3 g = vec3(0.0);
    for (int k = 0; k < 4; k++)
        g += MarchGradientDirs[k] * sceneDistance(p + MarchGradientDirs[k] * e);
    return g;
}

// Where the distance crosses 0 on the edge from a (inside, da < 0) to b (outside, db >= 0).
vec3 marchCrossing(vec3 a, float da, vec3 b, float db)
{
    return mix(a, b, da / (da - db));
}

// Corner k (0 to 3) of a tetrahedron by selects: an array indexed by a value that differs between invocations
// costs the software renderer far more.
vec4 marchPick(vec4 c0, vec4 c1, vec4 c2, vec4 c3, uint k)
{
    return (k < 2u) ? ((k == 0u) ? c0 : c1) : ((k == 2u) ? c2 : c3);
}

// The crossing on the edge from corner a (inside) to corner b (outside); corners as (position, distance).
vec3 marchEdgeCrossing(vec4 c0, vec4 c1, vec4 c2, vec4 c3, uint a, uint b)
{
    vec4 ca = marchPick(c0, c1, c2, c3, a);
    vec4 cb = marchPick(c0, c1, c2, c3, b);
    return marchCrossing(ca.xyz, ca.w, cb.xyz, cb.w);
}

// The lowest set bit's number of m and m without it.
uint marchTakeLowest(inout uint m)
{
    uint k = uint(findLSB(m));
    m &= m - 1u;
    return k;
}

// Writes the triangles of one tetrahedron of this invocation's cube (its corners c0 to c3 as (position, distance))
// from base on and lists them, whole triangles only and never past the buffer. With the inside corners i0 < i1 < i2
// and the outside ones o0 < o1 < o2: one inside gives (i0, o0), (i0, o1), (i0, o2); three inside give (i0, o0),
// (i1, o0), (i2, o0); two give (i0, o0), (i0, o1), (i1, o1) and (i0, o0), (i1, o1), (i1, o0).
void marchEmitTetrahedron(vec4 c0, vec4 c1, vec4 c2, vec4 c3, inout uint base, uint capacity)
{
    uint inside = ((c0.w < 0.0) ? 1u : 0u) | ((c1.w < 0.0) ? 2u : 0u) | ((c2.w < 0.0) ? 4u : 0u) | ((c3.w < 0.0) ? 8u : 0u);
    int ni = bitCount(inside);
    if (ni == 0 || ni == 4)
        return;
    uint in_ = inside, out_ = ~inside & 15u;
    uint i0 = marchTakeLowest(in_), o0 = marchTakeLowest(out_);
    uint i1 = (in_ != 0u) ? marchTakeLowest(in_) : i0;
    uint o1 = (out_ != 0u) ? marchTakeLowest(out_) : o0;
    uint i2 = (in_ != 0u) ? marchTakeLowest(in_) : i1;
    uint o2 = (out_ != 0u) ? marchTakeLowest(out_) : o1;
    uint a1 = (ni == 3) ? i1 : i0, b1 = (ni == 3) ? o0 : o1;
    uint a2 = (ni == 1) ? i0 : ((ni == 3) ? i2 : i1), b2 = (ni == 1) ? o2 : ((ni == 3) ? o0 : o1);
    vec3 tri[3];
    tri[0] = marchEdgeCrossing(c0, c1, c2, c3, i0, o0);
    tri[1] = marchEdgeCrossing(c0, c1, c2, c3, a1, b1);
    tri[2] = marchEdgeCrossing(c0, c1, c2, c3, a2, b2);
    int numTris = (ni == 2) ? 2 : 1;
    for (int k = 0; k < numTris; k++)
    {
        if (k == 1)
        {
            tri[1] = tri[2];
            tri[2] = marchEdgeCrossing(c0, c1, c2, c3, i1, o0);
        }
        uint at = base;
        base += 3u;
        // Whole triangles only, and never past the buffer; the CPU clamps the count it draws the same way.
        if (at + 3u > capacity)
            continue;
        for (int j = 0; j < 3; j++)
            marchVertices[at + uint(j)].position = vec4(tri[j], 1.0);
        s_triangles[atomicAdd(s_numTriangles, 1u)] = at;
    }
}

void main()
{
    if (isPrefixSumPass != 0)
    {
        marchCountPass();
        return;
    }

    marchSelectGroup(useGroupList != 0, 4u);
    uint index;
    bool inGrid = marchCubeIndex(index);
    int numTets = clamp(maxTetrahedras, 0, 6);

    // Groups without a vertex are skipped before anything is evaluated (most of the grid).
    if (gl_LocalInvocationIndex == 0u)
    {
        s_groupWork = 0u;
        s_numTriangles = 0u;
    }
    barrier();
    if (inGrid && marchCounts[index + 1u] != marchCounts[index])
        atomicOr(s_groupWork, 1u);
    barrier();
    if (s_groupWork == 0u)
        return;

    marchLoadCorners();
    barrier();

    // Step 1: every cube writes its triangles' positions and lists the triangles.
    uint capacity = uint(marchVertices.length());
    if (inGrid)
    {
        float d[8];
        int numInside = marchCubeCorners(d);
        if (numInside != 0 && numInside != 8)
        {
            uvec3 cube = marchGroupCorner + gl_LocalInvocationID;
            uint base = marchCounts[index];
            // The cube's corners as (position, distance), each position from its grid integers as everywhere.
            vec4 c[8];
            for (int k = 0; k < 8; k++)
                c[k] = vec4(marchCornerPosition(cube + marchCornerOffset(k)), d[k]);
            // The six tetrahedra (0, a, b, 7) in order, MarchTetA and MarchTetB written out (constant corners).
            if (numTets > 0) marchEmitTetrahedron(c[0], c[1], c[3], c[7], base, capacity);
            if (numTets > 1) marchEmitTetrahedron(c[0], c[1], c[5], c[7], base, capacity);
            if (numTets > 2) marchEmitTetrahedron(c[0], c[2], c[3], c[7], base, capacity);
            if (numTets > 3) marchEmitTetrahedron(c[0], c[2], c[6], c[7], base, capacity);
            if (numTets > 4) marchEmitTetrahedron(c[0], c[4], c[5], c[7], base, capacity);
            if (numTets > 5) marchEmitTetrahedron(c[0], c[4], c[6], c[7], base, capacity);
        }
    }
    memoryBarrierBuffer();
    barrier();

    // Step 2: the gradient at every listed vertex, spread over the whole group.
    uint numVertices = 3u * s_numTriangles;
    float e = cubeInfo.w * 0.05;
    for (uint j = gl_LocalInvocationIndex; j < numVertices; j += 64u)
    {
        uint at = s_triangles[j / 3u] + j % 3u;
        marchVertices[at].normal = vec4(safeNormalize(marchGradient(marchVertices[at].position.xyz, e)), 0.0);
    }
    memoryBarrierBuffer();
    barrier();

    // Step 3: each triangle wound so that its face normal points along the gradient, outwards.
    for (uint k = gl_LocalInvocationIndex; k < s_numTriangles; k += 64u)
    {
        uint at = s_triangles[k];
        vec3 v[3];
        vec3 n[3];
        vec3 nsum = vec3(0.0);
        for (int j = 0; j < 3; j++)
        {
            v[j] = marchVertices[at + uint(j)].position.xyz;
            n[j] = marchVertices[at + uint(j)].normal.xyz;
            nsum += n[j];
        }
        if (dot(cross(v[1] - v[0], v[2] - v[0]), nsum) < 0.0)
        {
            vec3 tv = v[1]; v[1] = v[2]; v[2] = tv;
            vec3 tn = n[1]; n[1] = n[2]; n[2] = tn;
        }
        for (int j = 0; j < 3; j++)
            marchVertices[at + uint(j)] = Particle(vec4(v[j], 1.0), vec4(0.0), vec4(n[j], 0.0), vec4(v[j], 1.0));
    }
}
