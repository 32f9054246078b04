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

// The triangles of one tetrahedron (up to two, their corners in tri[0..5]); returns how many.
int marchTetrahedron(vec3 p[4], float d[4], out vec3 tri[6])
{
    int inside[4];
    int outside[4];
    int ni = 0;
    int no = 0;
    for (int i = 0; i < 4; i++)
    {
        if (d[i] < 0.0)
            inside[ni++] = i;
        else
            outside[no++] = i;
    }
    for (int i = 0; i < 6; i++)
        tri[i] = vec3(0.0);
    if (ni == 1 || ni == 3)
    {
        // One corner apart from the other three: its three edges are cut.
        for (int k = 0; k < 3; k++)
        {
            int a = (ni == 1) ? inside[0] : inside[k];
            int b = (ni == 1) ? outside[k] : outside[0];
            tri[k] = marchCrossing(p[a], d[a], p[b], d[b]);
        }
        return 1;
    }
    if (ni == 2)
    {
        int i0 = inside[0], i1 = inside[1], o0 = outside[0], o1 = outside[1];
        vec3 e00 = marchCrossing(p[i0], d[i0], p[o0], d[o0]);
        vec3 e01 = marchCrossing(p[i0], d[i0], p[o1], d[o1]);
        vec3 e11 = marchCrossing(p[i1], d[i1], p[o1], d[o1]);
        vec3 e10 = marchCrossing(p[i1], d[i1], p[o0], d[o0]);
        tri[0] = e00; tri[1] = e01; tri[2] = e11;
        tri[3] = e00; tri[4] = e11; tri[5] = e10;
        return 2;
    }
    return 0;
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
            for (int t = 0; t < numTets; t++)
            {
                int a = MarchTetA[t], b = MarchTetB[t];
                vec3 p[4] = vec3[4](marchCornerPosition(cube), marchCornerPosition(cube + marchCornerOffset(a)),
                                    marchCornerPosition(cube + marchCornerOffset(b)), marchCornerPosition(cube + uvec3(1u)));
                float dt[4] = float[4](d[0], d[a], d[b], d[7]);
                vec3 tri[6];
                int numTris = marchTetrahedron(p, dt, tri);
                for (int k = 0; k < numTris; k++)
                {
                    uint at = base;
                    base += 3u;
                    // Whole triangles only, and never past the buffer; the CPU clamps the count it draws the same way.
                    if (at + 3u > capacity)
                        continue;
                    for (int j = 0; j < 3; j++)
                        marchVertices[at + uint(j)].position = vec4(tri[3 * k + j], 1.0);
                    s_triangles[atomicAdd(s_numTriangles, 1u)] = at;
                }
            }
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
