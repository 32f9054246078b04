// scenes/data/march_one_program.glsl: the dynamic mesh as one program that counts and emits in the same loop, the mesh the split programs must reproduce vertex for vertex.
// Follows decl, hg_sdf, noise and the scene file, which defines float sceneDistance(vec3 p).
//
// Two passes over the same grid, one invocation per cube, 4 x 4 x 4 cubes per work group:
//   isPrefixSumPass = 1: writes the cube's vertex count (three per triangle) to counts[cube];
//   isPrefixSumPass = 0: reads the cube's offset from counts[cube] (their exclusive prefix sum) and writes its
//                        vertices there, whole triangles only, never past the end of the vertex buffer.
// cube = x + numCubes.x * (y + numCubes.y * z). Each cube is split into six tetrahedra around its diagonal from
// corner (0, 0, 0) to (1, 1, 1), the same way in every cube, so neighbouring cubes share their faces' triangulation
// and the surface has no cracks. Triangles wind counter-clockwise seen from outside (where the distance is >= 0).

layout(local_size_x = 4, local_size_y = 4, local_size_z = 4) in;

uniform vec4 cubeInfo;          // grid origin xyz, cube edge length w
uniform ivec3 numCubes;
uniform int isPrefixSumPass;
uniform int maxTetrahedras;     // tetrahedra looked at per cube (at most 6)

layout(std430, binding = 1) writeonly buffer MarchVertexBuffer { Particle marchVertices[]; };
layout(std430, binding = 2) buffer MarchCountBuffer { uint marchCounts[]; };

// The 5 x 5 x 5 corners of this group's cubes, each evaluated once.
shared float s_corner[125];
shared uint s_groupWork;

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
    float t = da / (da - db);
    precise vec3 p = a + (b - a) * t;
    return p;
}

// The sum of the gradient's four samples (four times the distance at p).
float marchSampleSum(vec3 p, float e)
{
    float sum = 0.0;
    for (int k = 0; k < 4; k++)
        sum += sceneDistance(p + MarchGradientDirs[k] * e);
    return sum;
}

// The crossing on the edge from a (inside, da < 0) to b (outside, db >= 0) by six false-position steps with the
// Illinois halving, from the interpolated one.
vec3 marchSearchCrossing(vec3 a, float da, vec3 b, float db)
{
    float ta = 0.0, fa = da, tb = 1.0, fb = db;
    int kept = 0;
    precise vec3 along = b - a;
    for (int k = 0; k < 6; k++)
    {
        float t = (ta * fb - tb * fa) / (fb - fa);
        precise vec3 onEdge = a + along * t;
        float s = sceneDistance(onEdge);
        if (s < 0.0)
        {
            ta = t; fa = s;
            fb *= (kept == 1) ? 0.5 : 1.0;
            kept = 1;
        }
        else
        {
            tb = t; fb = s;
            fa *= (kept == -1) ? 0.5 : 1.0;
            kept = -1;
        }
    }
    precise vec3 found = a + along * ((ta * fb - tb * fa) / (fb - fa));
    return found;
}

// A crossing more than a tenth of a cube edge off the surface (its distance over the slope), or where the distance
// falls from a towards b, is searched for.
vec3 marchPlaceCrossing(vec3 a, float da, vec3 b, float db, float e)
{
    vec3 p = marchCrossing(a, da, b, db);
    vec3 g = marchGradient(p, e);
    bool off = abs(marchSampleSum(p, e)) * e > 0.1 * cubeInfo.w * length(g) || dot(g, b - a) <= 0.0;
    return off ? marchSearchCrossing(a, da, b, db) : p;
}

// Face f of a cube as corners p, q, r, s: p and s on the diagonal of the six tetrahedra (faces x = 0, x = 1, y = 0,
// y = 1, z = 0, z = 1). A face whose p and s are outside and q and r inside is cut along q-r instead, so that a thin
// sheet across it keeps its inside corners joined; a cube with such a face, or with corners 0 and 7 outside and an
// opposite pair (1 and 6, 2 and 5, 4 and 3) inside, is split into twelve tetrahedra: its centre (corner 8 here) and
// the halves of its faces, face by face, each half as (8, a, b, o) with a-b the cut.
const int MarchFaceP[6] = int[6](0, 1, 0, 2, 0, 4);
const int MarchFaceQ[6] = int[6](2, 3, 1, 3, 1, 5);
const int MarchFaceR[6] = int[6](4, 5, 4, 6, 2, 6);
const int MarchFaceS[6] = int[6](6, 7, 5, 7, 3, 7);

bool marchFlipped(bool inside[8], int f)
{
    return !inside[MarchFaceP[f]] && !inside[MarchFaceS[f]] && inside[MarchFaceQ[f]] && inside[MarchFaceR[f]];
}

bool marchSplitsAtCentre(bool inside[8], int numTets)
{
    bool split = !inside[0] && !inside[7] && ((inside[1] && inside[6]) || (inside[2] && inside[5]) || (inside[4] && inside[3]));
    for (int f = 0; f < 6; f++)
        split = split || marchFlipped(inside, f);
    return numTets == 6 && split;
}

// The corners of tetrahedron t (of 6, or of 12 around the centre when split).
void marchTetrahedronCorners(int t, bool split, bool inside[8], out int corners[4])
{
    if (!split)
    {
        corners = int[4](0, MarchTetA[t], MarchTetB[t], 7);
        return;
    }
    int f = t / 2;
    bool flip = marchFlipped(inside, f);
    int a = flip ? MarchFaceQ[f] : MarchFaceP[f], b = flip ? MarchFaceR[f] : MarchFaceS[f];
    int o = (t % 2 == 0) ? (flip ? MarchFaceP[f] : MarchFaceQ[f]) : (flip ? MarchFaceS[f] : MarchFaceR[f]);
    corners = int[4](8, a, b, o);
}

// Number of triangles (0 to 2) for the inside pattern of a tetrahedron.
int marchTriangleCount(int numInside)
{
    return (numInside == 0 || numInside == 4) ? 0 : ((numInside == 2) ? 2 : 1);
}

// The triangles of one tetrahedron (up to two, their corners in tri[0..5]); returns how many.
int marchTetrahedron(vec3 p[4], float d[4], float e, out vec3 tri[6])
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
            tri[k] = marchPlaceCrossing(p[a], d[a], p[b], d[b], e);
        }
        return 1;
    }
    if (ni == 2)
    {
        int i0 = inside[0], i1 = inside[1], o0 = outside[0], o1 = outside[1];
        vec3 e00 = marchPlaceCrossing(p[i0], d[i0], p[o0], d[o0], e);
        vec3 e01 = marchPlaceCrossing(p[i0], d[i0], p[o1], d[o1], e);
        vec3 e11 = marchPlaceCrossing(p[i1], d[i1], p[o1], d[o1], e);
        vec3 e10 = marchPlaceCrossing(p[i1], d[i1], p[o0], d[o0], e);
        tri[0] = e00; tri[1] = e01; tri[2] = e11;
        tri[3] = e00; tri[4] = e11; tri[5] = e10;
        return 2;
    }
    return 0;
}

void main()
{
    uvec3 cube = gl_GlobalInvocationID;
    bool inGrid = all(lessThan(cube, uvec3(max(numCubes, ivec3(0)))));
    uint index = cube.x + uint(numCubes.x) * (cube.y + uint(numCubes.y) * cube.z);
    bool counting = (isPrefixSumPass != 0);
    int numTets = clamp(maxTetrahedras, 0, 6);

    // The emit pass skips groups without a vertex before it evaluates anything (most of the grid).
    if (!counting)
    {
        if (gl_LocalInvocationIndex == 0u)
            s_groupWork = 0u;
        barrier();
        if (inGrid && marchCounts[index + 1u] != marchCounts[index])
            atomicOr(s_groupWork, 1u);
        barrier();
        if (s_groupWork == 0u)
            return;
    }

    // The group's corners, two per invocation.
    uvec3 groupCorner = gl_WorkGroupID * gl_WorkGroupSize;
    for (uint k = gl_LocalInvocationIndex; k < 125u; k += 64u)
        s_corner[k] = sceneDistance(marchCornerPosition(groupCorner + uvec3(k % 5u, (k / 5u) % 5u, k / 25u)));
    barrier();
    if (!inGrid)
        return;

    uvec3 l = gl_LocalInvocationID;
    float d[8];
    int numInside = 0;
    for (int c = 0; c < 8; c++)
    {
        uint k = (l.x + uint(c & 1)) + 5u * ((l.y + uint((c >> 1) & 1)) + 5u * (l.z + uint((c >> 2) & 1)));
        d[c] = s_corner[k];
        numInside += (d[c] < 0.0) ? 1 : 0;
    }

    if (numInside == 0 || numInside == 8)
    {
        if (counting)
            marchCounts[index] = 0u;
        return;
    }
    // The corners and, when the cube splits around it, the centre as corner 8.
    bool inside[8];
    vec3 cp[9];
    float cd[9];
    for (int c = 0; c < 8; c++)
    {
        inside[c] = d[c] < 0.0;
        cp[c] = marchCornerPosition(cube + marchCornerOffset(c));
        cd[c] = d[c];
    }
    bool split = marchSplitsAtCentre(inside, numTets);
    precise vec3 centre = cubeInfo.xyz + (vec3(cube) + vec3(0.5)) * cubeInfo.w;
    cp[8] = centre;
    cd[8] = split ? sceneDistance(centre) : 0.0;
    int numCubeTets = split ? 12 : numTets;

    if (counting)
    {
        uint count = 0u;
        for (int t = 0; t < numCubeTets; t++)
        {
            int tc[4];
            marchTetrahedronCorners(t, split, inside, tc);
            int ni = 0;
            for (int i = 0; i < 4; i++)
                ni += (cd[tc[i]] < 0.0) ? 1 : 0;
            count += 3u * uint(marchTriangleCount(ni));
        }
        marchCounts[index] = count;
        return;
    }

    uint base = marchCounts[index];
    uint capacity = uint(marchVertices.length());
    float e = cubeInfo.w * 0.05;
    for (int t = 0; t < numCubeTets; t++)
    {
        int tc[4];
        marchTetrahedronCorners(t, split, inside, tc);
        vec3 p[4] = vec3[4](cp[tc[0]], cp[tc[1]], cp[tc[2]], cp[tc[3]]);
        float dt[4] = float[4](cd[tc[0]], cd[tc[1]], cd[tc[2]], cd[tc[3]]);
        vec3 tri[6];
        int numTris = marchTetrahedron(p, dt, e, tri);
        for (int k = 0; k < numTris; k++)
        {
            uint at = base;
            base += 3u;
            // Whole triangles only, and never past the buffer; the CPU clamps the count it draws the same way.
            if (at + 3u > capacity)
                continue;
            vec3 v[3] = vec3[3](tri[3 * k], tri[3 * k + 1], tri[3 * k + 2]);
            vec3 n[3];
            vec3 nsum = vec3(0.0);
            for (int j = 0; j < 3; j++)
            {
                n[j] = safeNormalize(marchGradient(v[j], e));
                nsum += n[j];
            }
            // Wound so that the face normal points along the gradient, outwards.
            if (dot(cross(v[1] - v[0], v[2] - v[0]), nsum) < 0.0)
            {
                vec3 tv = v[1]; v[1] = v[2]; v[2] = tv;
                vec3 tn = n[1]; n[1] = n[2]; n[2] = tn;
            }
            for (int j = 0; j < 3; j++)
                marchVertices[at + uint(j)] = Particle(vec4(v[j], 1.0), vec4(0.0), vec4(n[j], 0.0), vec4(v[j], 1.0));
        }
    }
}
