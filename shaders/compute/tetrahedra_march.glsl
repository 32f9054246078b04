// shaders/compute/tetrahedra_march.glsl: meshes sceneDistance(p) < 0 in one slab of the ray-march scene's volume by
// marching tetrahedra. Last file of the compute list (after the scene file: sceneDistance, sceneMaterial,
// sceneTexCoord). The slab is 4 cells high; one invocation per cell, 4 x 4 x 4 cells per work group, dispatched
// (gx, 1, gz). Cell (x, y, z) of the slab has index x + 4 gx (y + 4 z) and its corner (0, 0, 0) lies at
// cubeInfo.xyz + (x, y, z) * cubeInfo.w.
//   isPrefixSumPass = 1: writes every cell's vertex count (three per triangle) to counts[index], zeros included;
//   isPrefixSumPass = 0: reads the cell's offset (the exclusive prefix sums of the counts) and writes its triangles
//                        there: position, material, texture coordinate; the normals pass fills the normals.
// Cells outside cellLimit (the volume's own cells in this slab; unset: all) count 0, so the mesh covers exactly the
// volume. Each cube is split into six tetrahedra around its diagonal from corner 0 to corner 7, the same way in
// every cube, so the surface has no cracks; triangles wind counter-clockwise seen from outside (distance >= 0).

layout(local_size_x = 4, local_size_y = 4, local_size_z = 4) in;

uniform vec4 cubeInfo;          // slab origin xyz, cube edge length w
uniform int isPrefixSumPass;
uniform uint numVertices;       // the slab's total, for the last cell's count in the emit pass
uniform ivec3 cellLimit;        // cells of the volume in this slab; 0 in every component: no limit

struct MarchVertex
{
    vec3 pos;
    float material;
    vec3 normal;
    float pad0;
    vec2 uv;
    vec2 pad1;
};

layout(std430, binding = 1) writeonly buffer MarchVertexBuffer { MarchVertex marchVertices[]; };
layout(std430, binding = 2) buffer MarchCountBuffer { uint marchCounts[]; };

// The 5 x 5 x 5 corners of this group's cubes, each evaluated once.
shared float s_corner[125];
shared uint s_groupWork;

// Corner c of a cube: bit 0 = +x, bit 1 = +y, bit 2 = +z. Tetrahedron t is corners 0, a, b, 7.
const int TetA[6] = int[6](1, 1, 2, 2, 4, 4);
const int TetB[6] = int[6](3, 5, 3, 6, 5, 6);

vec3 cornerPosition(uvec3 corner)
{
    precise vec3 p = cubeInfo.xyz + vec3(corner) * cubeInfo.w;
    return p;
}

vec3 edgeCrossing(vec3 a, float da, vec3 b, float db)
{
    return mix(a, b, da / (da - db));
}

int triangleCount(int numInside)
{
    return (numInside == 0 || numInside == 4) ? 0 : ((numInside == 2) ? 2 : 1);
}

// The triangles of one tetrahedron (up to two, corners in tri[0..5]), wound to face from inside to outside.
int tetrahedronTriangles(vec3 p[4], float d[4], out vec3 tri[6])
{
    int inside[4];
    int outside[4];
    int ni = 0;
    int no = 0;
    vec3 inMean = vec3(0.0);
    vec3 outMean = vec3(0.0);
    for (int i = 0; i < 4; i++)
    {
        if (d[i] < 0.0)
        {
            inside[ni++] = i;
            inMean += p[i];
        }
        else
        {
            outside[no++] = i;
            outMean += p[i];
        }
    }
    for (int i = 0; i < 6; i++)
        tri[i] = vec3(0.0);
    int n = 0;
    if (ni == 1 || ni == 3)
    {
        for (int k = 0; k < 3; k++)
        {
            int a = (ni == 1) ? inside[0] : inside[k];
            int b = (ni == 1) ? outside[k] : outside[0];
            tri[k] = edgeCrossing(p[a], d[a], p[b], d[b]);
        }
        n = 1;
    }
    else if (ni == 2)
    {
        int i0 = inside[0], i1 = inside[1], o0 = outside[0], o1 = outside[1];
        vec3 e00 = edgeCrossing(p[i0], d[i0], p[o0], d[o0]);
        vec3 e01 = edgeCrossing(p[i0], d[i0], p[o1], d[o1]);
        vec3 e11 = edgeCrossing(p[i1], d[i1], p[o1], d[o1]);
        vec3 e10 = edgeCrossing(p[i1], d[i1], p[o0], d[o0]);
        tri[0] = e00; tri[1] = e01; tri[2] = e11;
        tri[3] = e00; tri[4] = e11; tri[5] = e10;
        n = 2;
    }
    vec3 outward = outMean / float(max(no, 1)) - inMean / float(max(ni, 1));
    for (int k = 0; k < n; k++)
        if (dot(cross(tri[3 * k + 1] - tri[3 * k], tri[3 * k + 2] - tri[3 * k]), outward) < 0.0)
        {
            vec3 t = tri[3 * k + 1];
            tri[3 * k + 1] = tri[3 * k + 2];
            tri[3 * k + 2] = t;
        }
    return n;
}

void main()
{
    uvec3 cell = gl_GlobalInvocationID;
    uint rowCells = gl_NumWorkGroups.x * 4u;
    uint numCells = rowCells * 16u * gl_NumWorkGroups.z;
    uint index = cell.x + rowCells * (cell.y + 4u * cell.z);
    bool limited = any(greaterThan(cellLimit, ivec3(0)));
    bool inVolume = !limited || all(lessThan(cell, uvec3(max(cellLimit, ivec3(0)))));
    bool counting = (isPrefixSumPass != 0);

    // The emit pass skips groups without a vertex before it evaluates anything (most of the volume).
    uint myCount = 0u;
    if (!counting)
    {
        uint next = (index + 1u < numCells) ? marchCounts[index + 1u] : numVertices;
        myCount = next - marchCounts[index];
        if (gl_LocalInvocationIndex == 0u)
            s_groupWork = 0u;
        barrier();
        if (inVolume && myCount != 0u)
            atomicOr(s_groupWork, 1u);
        barrier();
        if (s_groupWork == 0u)
            return;
    }

    uvec3 groupCorner = gl_WorkGroupID * gl_WorkGroupSize;
    for (uint k = gl_LocalInvocationIndex; k < 125u; k += 64u)
        s_corner[k] = sceneDistance(cornerPosition(groupCorner + uvec3(k % 5u, (k / 5u) % 5u, k / 25u)));
    barrier();

    uvec3 l = gl_LocalInvocationID;
    float d[8];
    int numInside = 0;
    for (int c = 0; c < 8; c++)
    {
        uint k = (l.x + uint(c & 1)) + 5u * ((l.y + uint((c >> 1) & 1)) + 5u * (l.z + uint((c >> 2) & 1)));
        d[c] = s_corner[k];
        numInside += (d[c] < 0.0) ? 1 : 0;
    }

    if (counting)
    {
        uint count = 0u;
        if (inVolume && numInside != 0 && numInside != 8)
            for (int t = 0; t < 6; t++)
            {
                int a = TetA[t], b = TetB[t];
                int ni = ((d[0] < 0.0) ? 1 : 0) + ((d[a] < 0.0) ? 1 : 0) + ((d[b] < 0.0) ? 1 : 0) + ((d[7] < 0.0) ? 1 : 0);
                count += 3u * uint(triangleCount(ni));
            }
        marchCounts[index] = count;
        return;
    }

    if (!inVolume || myCount == 0u)
        return;
    uint at = marchCounts[index];
    uint end = min(at + myCount, uint(marchVertices.length()));
    for (int t = 0; t < 6; t++)
    {
        int a = TetA[t], b = TetB[t];
        vec3 p[4] = vec3[4](cornerPosition(cell), cornerPosition(cell + uvec3(uint(a & 1), uint((a >> 1) & 1), uint((a >> 2) & 1))),
                            cornerPosition(cell + uvec3(uint(b & 1), uint((b >> 1) & 1), uint((b >> 2) & 1))), cornerPosition(cell + uvec3(1u)));
        float dt[4] = float[4](d[0], d[a], d[b], d[7]);
        vec3 tri[6];
        int numTris = tetrahedronTriangles(p, dt, tri);
        for (int k = 0; k < numTris; k++)
        {
            // Whole triangles only, and never past this cell's share or the buffer.
            if (at + 3u > end)
                return;
            for (int j = 0; j < 3; j++)
            {
                vec3 v = tri[3 * k + j];
                marchVertices[at + uint(j)] = MarchVertex(v, sceneMaterial(v), vec3(0.0), 0.0, sceneTexCoord(v), vec2(0.0));
            }
            at += 3u;
        }
    }
}
