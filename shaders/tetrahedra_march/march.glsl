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
// The emit pass works in steps per group, so that the costly part is spread evenly over the invocations instead
// of running inside each cube's own loop over its tetrahedra: the cubes write their triangles' positions (and each
// vertex's edge) and list them; the group lists each distinct edge once (about six vertices share one); it takes
// the gradient at each edge's crossing, sixty-four at a time, listing the crossings that lie off the surface; it
// moves those onto the surface along their edges; it copies each edge's vertex to the others on it; last it winds
// each listed triangle along its normals.
//
// Why vertices can lie off the surface: the crossing on an edge is first placed by interpolating the distances at
// its ends, which assumes the distance is linear along the edge. Across a sheet not much thicker than a cube
// diagonal it is not: on an edge from just inside the underside to above the top face the interpolated crossing
// lands near the underside, and the top face gets a pit down to the bottom one, whose normals face down. Such a
// crossing lies off the surface, or on the underside where the distance falls along the edge.

// The group's 4 x 4 x 4 cubes laid out along x: the software renderer runs a group's invocations in batches along x
// alone, so 4 x 4 x 4 filled half of each batch of eight.
layout(local_size_x = 64) in;

uvec3 marchLocalCube()
{
    uint i = gl_LocalInvocationIndex;
    return uvec3(i & 3u, (i >> 2) & 3u, i >> 4);
}

layout(std430, binding = 1) buffer MarchVertexBuffer { Particle marchVertices[]; };

uniform int useGroupList;

// Up to 64 cubes x 12 tetrahedra x 2 triangles per group: the first vertex of each triangle written.
shared uint s_triangles[1536];
shared uint s_numTriangles;
shared uint s_groupWork;
// The group's distinct edges: a table by hash of (edge << 13 | the local vertex number of its first vertex), and
// the list of those first vertices. A group's tetrahedra have at most 1356 edges (300 along the axes, 480 face
// diagonals, 64 body diagonals, 512 to the centres), so the table never fills and the lists never overflow.
const uint MarchEdgeTableSize = 2048u;
const uint MarchEdgeEmpty = 0xffffffffu;
shared uint s_edgeTable[MarchEdgeTableSize];
shared uint s_edges[1536];
shared uint s_numEdges;
// The vertex records of the edges whose crossing lies off the surface.
shared uint s_offSurface[1536];
shared uint s_numOffSurface;
// The cubes split around their centre (local numbers) and their centres' distances by local number.
shared uint s_splitCubes[64];
shared uint s_numSplitCubes;
shared float s_centre[64];

// How far from the surface, in cube edges, an interpolated crossing may lie before it is searched for along its
// edge. Curvature keeps most crossings within a tenth of an edge; the pits that show lie a third of an edge or more
// off. Vertices within it keep their interpolated place.
const float MarchCrossingTolerance = 0.1;
// False-position steps of that search (with the Illinois halving); six bring the demo's sheet's vertices within a
// tenth of an edge of its surface.
const int MarchSearchSteps = 6;

// Gradient of the distance by four samples at the corners of a small tetrahedron. One call site of sceneDistance
// in a loop: the compiler inlines every call, and the scene may be large.
const vec3 MarchGradientDirs[4] = vec3[4](vec3(1.0, -1.0, -1.0), vec3(-1.0, -1.0, 1.0), vec3(-1.0, 1.0, -1.0), vec3(1.0, 1.0, 1.0));

// The gradient (unnormalised) in xyz and the sum of the four samples in w: their mean is the distance at p, since
// the directions sum to 0.
vec4 marchGradient(vec3 p, float e)
{
    vec4 g = vec4(0.0);
    for (int k = 0; k < 4; k++)
    {
        float s = sceneDistance(p + MarchGradientDirs[k] * e);
        g += vec4(MarchGradientDirs[k] * s, s);
    }
    return g;
}

// Whether the interpolated crossing with the four gradient samples g, on the edge from inside corner a to outside
// corner b, is not the one to keep: more than the tolerance off the surface (the mean sample over the slope
// g.xyz / (4 e) is the distance to walk), or on a face where the distance falls from a towards b, which is the
// sheet's other face when a lies on it.
bool marchOffSurface(vec4 g, float e, vec3 a, vec3 b)
{
    return abs(g.w) * e > MarchCrossingTolerance * cubeInfo.w * length(g.xyz) || dot(g.xyz, b - a) <= 0.0;
}

// The crossing on the edge from ca (inside) to cb (outside), corners as (position, distance), searched by false
// position from the interpolated one, and the gradient there (as marchGradient). One call site of sceneDistance
// for both: the first MarchSearchSteps samples search, the last four take the gradient.
vec4 marchSearchCrossing(vec4 ca, vec4 cb, float e, out vec3 p)
{
    // Points on the edge as ca + t (cb - ca), exact at the ends and the same in every program.
    precise vec3 along = cb.xyz - ca.xyz;
    float ta = 0.0, fa = ca.w, tb = 1.0, fb = cb.w;
    int kept = 0;                   // the end the last step kept: 1 the outside one, -1 the inside one
    vec4 g = vec4(0.0);
    for (int k = 0; k < MarchSearchSteps + 4; k++)
    {
        float t = (ta * fb - tb * fa) / (fb - fa);
        precise vec3 onEdge = ca.xyz + along * t;
        vec3 q = (k < MarchSearchSteps) ? onEdge : p + MarchGradientDirs[k - MarchSearchSteps] * e;
        float s = sceneDistance(q);
        if (k < MarchSearchSteps)
        {
            // Inside (< 0) as at the corners, so that the crossing stays between an inside and an outside sample.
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
            if (k == MarchSearchSteps - 1)
            {
                precise vec3 found = ca.xyz + along * ((ta * fb - tb * fa) / (fb - fa));
                p = found;
            }
        }
        else
            g += vec4(MarchGradientDirs[k - MarchSearchSteps] * s, s);
    }
    return g;
}

// Where the distance crosses 0 on the edge from a (inside, da < 0) to b (outside, db >= 0). Spelled out and precise
// rather than mix, which the compiler lowers one way or another by what surrounds it: every edge must get the same
// point in every tetrahedron and cube, and an edge on a side of the grid stays on it.
vec3 marchCrossing(vec3 a, float da, vec3 b, float db)
{
    float t = da / (da - db);
    precise vec3 p = a + (b - a) * t;
    return p;
}

// Code k (0 to 3) of a tetrahedron's corners by selects.
uint marchPickCode(uvec4 codes, uint k)
{
    return (k < 2u) ? ((k == 0u) ? codes.x : codes.y) : ((k == 2u) ? codes.z : codes.w);
}

// Corner k (0 to 3) of a tetrahedron by selects: an array indexed by a value that differs between invocations
// costs the software renderer far more.
vec4 marchPick(vec4 c0, vec4 c1, vec4 c2, vec4 c3, uint k)
{
    return (k < 2u) ? ((k == 0u) ? c0 : c1) : ((k == 2u) ? c2 : c3);
}

// A corner of the group as a number: x + 5 (y + 5 z) for the 5 x 5 x 5 grid corners, 125 + the cube's local number
// for a centre. Each vertex keeps its edge's two (inside | outside << 8) in its position's w until the last step.
uint marchGridCornerCode(uvec3 local)
{
    return local.x + 5u * (local.y + 5u * local.z);
}

// The corner of a code as (position, distance), the position from its grid integers as everywhere.
vec4 marchDecodeCorner(uint code)
{
    if (code >= 125u)
    {
        uint c = code - 125u;
        return vec4(marchCubeCentre(marchGroupCorner + uvec3(c & 3u, (c >> 2) & 3u, c >> 4)), s_centre[c]);
    }
    uvec3 l = uvec3(code % 5u, (code / 5u) % 5u, code / 25u);
    return vec4(marchCornerPosition(marchGroupCorner + l), s_corner[code]);
}

// The lowest set bit's number of m and m without it.
uint marchTakeLowest(inout uint m)
{
    uint k = uint(findLSB(m));
    m &= m - 1u;
    return k;
}

// Writes the triangles of one tetrahedron of this invocation's cube (its corners c0 to c3 as (position, distance),
// their codes in codes) from base on and lists them, whole triangles only and never past the buffer; each vertex
// keeps its edge (see marchGridCornerCode). With the inside corners i0 < i1 < i2
// and the outside ones o0 < o1 < o2: one inside gives (i0, o0), (i0, o1), (i0, o2); three inside give (i0, o0),
// (i1, o0), (i2, o0); two give (i0, o0), (i0, o1), (i1, o1) and (i0, o0), (i1, o1), (i1, o0).
void marchEmitTetrahedron(vec4 c0, vec4 c1, vec4 c2, vec4 c3, uvec4 codes, inout uint base, uint capacity)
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
    vec4 ins[3], outs[3];
    uint edges[3];
    ins[0] = marchPick(c0, c1, c2, c3, i0); outs[0] = marchPick(c0, c1, c2, c3, o0);
    ins[1] = marchPick(c0, c1, c2, c3, a1); outs[1] = marchPick(c0, c1, c2, c3, b1);
    ins[2] = marchPick(c0, c1, c2, c3, a2); outs[2] = marchPick(c0, c1, c2, c3, b2);
    edges[0] = marchPickCode(codes, i0) | (marchPickCode(codes, o0) << 8);
    edges[1] = marchPickCode(codes, a1) | (marchPickCode(codes, b1) << 8);
    edges[2] = marchPickCode(codes, a2) | (marchPickCode(codes, b2) << 8);
    int numTris = (ni == 2) ? 2 : 1;
    for (int k = 0; k < numTris; k++)
    {
        if (k == 1)
        {
            ins[1] = ins[2]; outs[1] = outs[2]; edges[1] = edges[2];
            ins[2] = marchPick(c0, c1, c2, c3, i1); outs[2] = marchPick(c0, c1, c2, c3, o0);
            edges[2] = marchPickCode(codes, i1) | (marchPickCode(codes, o0) << 8);
        }
        uint at = base;
        base += 3u;
        // Whole triangles only, and never past the buffer; the CPU clamps the count it draws the same way.
        if (at + 3u > capacity)
            continue;
        for (int j = 0; j < 3; j++)
            marchVertices[at + uint(j)].position = vec4(marchCrossing(ins[j].xyz, ins[j].w, outs[j].xyz, outs[j].w),
                                                        float(edges[j]));
        s_triangles[atomicAdd(s_numTriangles, 1u)] = at;
    }
}

// The two tetrahedra of the centre cc and face f of the cube whose corners are c (codes cc and codes), cut along
// p-s or, flipped, q-r (see MarchFaceP).
void marchEmitFace(vec4 cc, uint ccCode, vec4 c[8], uint codes[8], int f, bool flipped, inout uint base, uint capacity)
{
    int p = MarchFaceP[f], q = MarchFaceQ[f], r = MarchFaceR[f], s = MarchFaceS[f];
    int a = flipped ? q : p, b = flipped ? r : s, o1 = flipped ? p : q, o2 = flipped ? s : r;
    marchEmitTetrahedron(cc, c[a], c[b], c[o1], uvec4(ccCode, codes[a], codes[b], codes[o1]), base, capacity);
    marchEmitTetrahedron(cc, c[a], c[b], c[o2], uvec4(ccCode, codes[a], codes[b], codes[o2]), base, capacity);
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
        s_numOffSurface = 0u;
        s_numSplitCubes = 0u;
        s_numEdges = 0u;
    }
    barrier();
    if (inGrid && marchCounts[index + 1u] != marchCounts[index])
        atomicOr(s_groupWork, 1u);
    barrier();
    if (s_groupWork == 0u)
        return;

    marchLoadCorners(false);
    for (uint j = gl_LocalInvocationIndex; j < MarchEdgeTableSize; j += 64u)
        s_edgeTable[j] = MarchEdgeEmpty;
    barrier();

    // Step 1: every cube writes its triangles' positions and edges and lists the triangles; the cubes that split at
    // their centre are listed and written after, spread over the group: the software renderer runs both sides of a
    // branch for every invocation, but leaves a loop as soon as no invocation of the batch is in it.
    uint capacity = uint(marchVertices.length());
    if (inGrid)
    {
        float d[8];
        int numInside = marchCubeCorners(d);
        if (numInside != 0 && numInside != 8)
        {
            uvec3 cube = marchGroupCorner + marchLocalCube();
            uint base = marchCounts[index];
            if (marchSplitsAtCentre(marchInsideMask(d), numTets))
                s_splitCubes[atomicAdd(s_numSplitCubes, 1u)] = gl_LocalInvocationIndex;
            else
            {
                // The cube's corners as (position, distance), each position from its grid integers as everywhere.
                vec4 c[8];
                for (int k = 0; k < 8; k++)
                    c[k] = vec4(marchCornerPosition(cube + marchCornerOffset(k)), d[k]);
                uint k0 = marchGridCornerCode(marchLocalCube());
                // The six tetrahedra (0, a, b, 7) in order, MarchTetA and MarchTetB written out (constant corners).
                if (numTets > 0) marchEmitTetrahedron(c[0], c[1], c[3], c[7], k0 + uvec4(0u, 1u, 6u, 31u), base, capacity);
                if (numTets > 1) marchEmitTetrahedron(c[0], c[1], c[5], c[7], k0 + uvec4(0u, 1u, 26u, 31u), base, capacity);
                if (numTets > 2) marchEmitTetrahedron(c[0], c[2], c[3], c[7], k0 + uvec4(0u, 5u, 6u, 31u), base, capacity);
                if (numTets > 3) marchEmitTetrahedron(c[0], c[2], c[6], c[7], k0 + uvec4(0u, 5u, 30u, 31u), base, capacity);
                if (numTets > 4) marchEmitTetrahedron(c[0], c[4], c[5], c[7], k0 + uvec4(0u, 25u, 26u, 31u), base, capacity);
                if (numTets > 5) marchEmitTetrahedron(c[0], c[4], c[6], c[7], k0 + uvec4(0u, 25u, 30u, 31u), base, capacity);
            }
        }
    }
    barrier();
    for (uint j = gl_LocalInvocationIndex; j < s_numSplitCubes; j += 64u)
    {
        uint local = s_splitCubes[j];
        uvec3 l = uvec3(local & 3u, (local >> 2) & 3u, local >> 4);
        uvec3 cube = marchGroupCorner + l;
        uint k0 = marchGridCornerCode(l);
        vec4 c[8];
        uint codes[8];
        for (int k = 0; k < 8; k++)
        {
            uvec3 o = marchCornerOffset(k);
            codes[k] = k0 + o.x + 5u * o.y + 25u * o.z;
            c[k] = vec4(marchCornerPosition(cube + o), s_corner[codes[k]]);
        }
        float dc = uintBitsToFloat(marchCounts[marchCentreSlot(cube)]);
        s_centre[local] = dc;
        vec4 cc = vec4(marchCubeCentre(cube), dc);
        uint flipped = marchFlippedFaces(marchInsideMask(float[8](c[0].w, c[1].w, c[2].w, c[3].w, c[4].w, c[5].w, c[6].w, c[7].w)));
        uint base = marchCounts[cube.x + uint(numCubes.x) * (cube.y + uint(numCubes.y) * cube.z)];
        // The twelve tetrahedra around the centre, face by face (constant faces).
        for (int f = 0; f < 6; f++)
            marchEmitFace(cc, 125u + local, c, codes, f, (flipped & (1u << uint(f))) != 0u, base, capacity);
    }
    memoryBarrierBuffer();
    barrier();

    // Step 2: each vertex finds its edge's first vertex (local vertex number 3 k + j for vertex j of triangle k)
    // and keeps its number in its normal's w; every vertex on an edge has the same interpolated crossing, hence the
    // same gradient, verdict and search, so each is done once per edge and the mesh stays closed.
    uint numVertices = 3u * s_numTriangles;
    for (uint j = gl_LocalInvocationIndex; j < numVertices; j += 64u)
    {
        uint at = s_triangles[j / 3u] + j % 3u;
        uint edge = uint(marchVertices[at].position.w);
        uint entry = (edge << 13) | j;
        uint slot = (edge * 2654435761u) >> 21;
        uint first = j;
        for (uint probe = 0u; probe < MarchEdgeTableSize; probe++)
        {
            uint old = atomicCompSwap(s_edgeTable[slot], MarchEdgeEmpty, entry);
            if (old == MarchEdgeEmpty)
            {
                s_edges[atomicAdd(s_numEdges, 1u)] = j;
                break;
            }
            if ((old >> 13) == edge)
            {
                first = old & 8191u;
                break;
            }
            slot = (slot + 1u) & (MarchEdgeTableSize - 1u);
        }
        marchVertices[at].normal = vec4(0.0, 0.0, 0.0, float(first));
    }
    memoryBarrierShared();
    memoryBarrierBuffer();
    barrier();

    // Step 3: the gradient at each edge's crossing, spread over the whole group; the crossings off the surface
    // listed.
    float e = cubeInfo.w * 0.05;
    for (uint i = gl_LocalInvocationIndex; i < s_numEdges; i += 64u)
    {
        uint j = s_edges[i];
        uint at = s_triangles[j / 3u] + j % 3u;
        vec4 p = marchVertices[at].position;
        vec4 g = marchGradient(p.xyz, e);
        marchVertices[at].normal = vec4(safeNormalize(g.xyz), float(j));
        uint edge = uint(p.w);
        if (marchOffSurface(g, e, marchDecodeCorner(edge & 255u).xyz, marchDecodeCorner((edge >> 8) & 255u).xyz))
            s_offSurface[atomicAdd(s_numOffSurface, 1u)] = at;
    }
    memoryBarrierBuffer();
    barrier();

    // Step 4: those moved onto the surface along their edges, spread over the group.
    for (uint j = gl_LocalInvocationIndex; j < s_numOffSurface; j += 64u)
    {
        uint at = s_offSurface[j];
        vec4 q = marchVertices[at].position;
        uint edge = uint(q.w);
        vec3 p;
        vec4 g = marchSearchCrossing(marchDecodeCorner(edge & 255u), marchDecodeCorner((edge >> 8) & 255u), e, p);
        marchVertices[at].position = vec4(p, q.w);
        marchVertices[at].normal = vec4(safeNormalize(g.xyz), marchVertices[at].normal.w);
    }
    memoryBarrierBuffer();
    barrier();

    // Step 5: every other vertex takes its edge's first vertex's position and normal.
    for (uint j = gl_LocalInvocationIndex; j < numVertices; j += 64u)
    {
        uint at = s_triangles[j / 3u] + j % 3u;
        uint first = uint(marchVertices[at].normal.w);
        uint firstAt = s_triangles[first / 3u] + first % 3u;
        vec4 p = marchVertices[firstAt].position;
        vec4 n = marchVertices[firstAt].normal;
        if (first != j)
        {
            marchVertices[at].position = p;
            marchVertices[at].normal = n;
        }
    }
    memoryBarrierBuffer();
    barrier();

    // Step 6: each triangle wound so that its face normal points along the gradient, outwards.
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
