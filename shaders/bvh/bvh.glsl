// shaders/bvh/bvh.glsl: the GPU BVH of the box mesh and a stackless ray walk over it.
// Included after the file that declares the GLSL version; the buffers follow the C++ records in geometry/GpuBvh.hpp.
//
// Binding 10: triangles (80 bytes each), binding 11: the leaves' triangle indices, binding 12: nodes (48 bytes each).
// Each node links to the next node in depth-first order (hit) and to the node after its subtree (miss); -1 ends.

struct BvhTri
{
    vec4 p0;        // corner positions, w = 0
    vec4 p1;
    vec4 p2;
    vec4 uv01;      // corner 0 uv, corner 1 uv
    vec4 uv2_;      // corner 2 uv, 0, 0
};

struct BvhNode
{
    vec3 bmin;
    int first;      // leaf: first entry in bvhTriangleIndices; inner node: -1
    vec3 bmax;
    int end;        // leaf: one past its last entry
    int hit;
    int miss;
    int parent;
    int child;
};

layout(std430, binding = 10) readonly buffer BvhTriangleBuffer { BvhTri bvhTriangles[]; };
layout(std430, binding = 11) readonly buffer BvhTriangleIndexBuffer { int bvhTriangleIndices[]; };
layout(std430, binding = 12) readonly buffer BvhNodeBuffer { BvhNode bvhNodes[]; };

// Replaces zero direction components by a tiny signed value, so that 1 / dir is finite-signed and the slab test
// never multiplies 0 by infinity.
vec3 bvhSafeInverse(vec3 dir)
{
    vec3 d = dir;
    d.x = (abs(d.x) < 1e-30) ? ((d.x < 0.0) ? -1e-30 : 1e-30) : d.x;
    d.y = (abs(d.y) < 1e-30) ? ((d.y < 0.0) ? -1e-30 : 1e-30) : d.y;
    d.z = (abs(d.z) < 1e-30) ? ((d.z < 0.0) ? -1e-30 : 1e-30) : d.z;
    return 1.0 / d;
}

// True when the ray segment orig + t dir, t in [0, tmax], meets the box.
bool bvhRayBox(vec3 orig, vec3 invDir, float tmax, vec3 bmin, vec3 bmax)
{
    vec3 t0 = (bmin - orig) * invDir;
    vec3 t1 = (bmax - orig) * invDir;
    vec3 lo = min(t0, t1);
    vec3 hi = max(t0, t1);
    float tin = max(max(lo.x, lo.y), max(lo.z, 0.0));
    float tout = min(min(hi.x, hi.y), min(hi.z, tmax));
    return tin <= tout;
}

// Moller-Trumbore; on a hit closer than t, updates t and the barycentrics (u along p0->p1, v along p0->p2).
bool bvhRayTriangle(vec3 orig, vec3 dir, int tri, inout float t, inout vec2 bary)
{
    vec3 p0 = bvhTriangles[tri].p0.xyz;
    vec3 e1 = bvhTriangles[tri].p1.xyz - p0;
    vec3 e2 = bvhTriangles[tri].p2.xyz - p0;
    vec3 pv = cross(dir, e2);
    float det = dot(e1, pv);
    if (det == 0.0)
        return false;
    float inv = 1.0 / det;
    vec3 tv = orig - p0;
    float u = dot(tv, pv) * inv;
    if (u < 0.0 || u > 1.0)
        return false;
    vec3 qv = cross(tv, e1);
    float v = dot(dir, qv) * inv;
    if (v < 0.0 || u + v > 1.0)
        return false;
    float s = dot(e2, qv) * inv;
    if (s < 0.0 || s >= t)
        return false;
    t = s;
    bary = vec2(u, v);
    return true;
}

// Closest hit on orig + t dir for t in [0, tmax]: returns the triangle index or -1, with t and the barycentrics.
// visited counts the nodes whose boxes were tested.
int bvhIntersectCounted(vec3 orig, vec3 dir, float tmax, out float t, out vec2 bary, out int visited)
{
    vec3 invDir = bvhSafeInverse(dir);
    int best = -1;
    t = tmax;
    bary = vec2(0.0);
    visited = 0;
    int i = 0;
    while (i != -1)
    {
        visited++;
        BvhNode n = bvhNodes[i];
        if (bvhRayBox(orig, invDir, t, n.bmin, n.bmax))
        {
            if (n.first >= 0)
                for (int k = n.first; k < n.end; k++)
                {
                    int tri = bvhTriangleIndices[k];
                    if (bvhRayTriangle(orig, dir, tri, t, bary))
                        best = tri;
                }
            i = n.hit;
        }
        else
            i = n.miss;
    }
    return best;
}

int bvhIntersect(vec3 orig, vec3 dir, float tmax, out float t, out vec2 bary)
{
    int visited;
    return bvhIntersectCounted(orig, dir, tmax, t, bary, visited);
}

// Unit geometric normal of a triangle (p0, p1, p2 counter-clockwise around it); zero for a degenerate one.
vec3 bvhTriangleNormal(int tri)
{
    vec3 p0 = bvhTriangles[tri].p0.xyz;
    vec3 c = cross(bvhTriangles[tri].p1.xyz - p0, bvhTriangles[tri].p2.xyz - p0);
    float l = length(c);
    return (l > 0.0) ? c / l : vec3(0.0);
}

// Moves pos by move unless the segment hits the mesh: then pos stops just in front of the surface and vel is
// mirrored and scaled by damping. Without a BVH nothing is hit.
void bvhMoveAndBounce(inout vec3 pos, inout vec3 vel, vec3 move, float damping)
{
    if (bvhNodes.length() > 0 && dot(move, move) > 0.0)
    {
        float t;
        vec2 bary;
        int tri = bvhIntersect(pos, move, 1.0, t, bary);
        if (tri >= 0)
        {
            vec3 n = bvhTriangleNormal(tri);
            if (dot(n, move) > 0.0)
                n = -n;
            pos += move * t + n * 1e-3;
            vel = reflect(vel, n) * damping;
            return;
        }
    }
    pos += move;
}

// Texture coordinate at the barycentrics of a hit.
vec2 bvhTriangleTexCoord(int tri, vec2 bary)
{
    vec2 uv0 = bvhTriangles[tri].uv01.xy;
    vec2 uv1 = bvhTriangles[tri].uv01.zw;
    vec2 uv2 = bvhTriangles[tri].uv2_.xy;
    return uv0 * (1.0 - bary.x - bary.y) + uv1 * bary.x + uv2 * bary.y;
}
