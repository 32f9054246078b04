// geometry/MeshSdf.cpp: the marching-tetrahedra mesher, its edge bisection and its central-difference normals.
#include "geometry/MeshSdf.hpp"

#include "base/Error.hpp"
#include "platform/Memory.hpp"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <deque>
#include <exception>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>

namespace FW
{

namespace
{

// Cube corners as offsets from the minimum corner, and the six tetrahedra around the diagonal 0-6.
const S32 s_cornerOffset[8][3] = { {0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}, {0, 1, 0}, {1, 1, 0}, {1, 1, 1}, {0, 1, 1} };
const S32 s_tetCorners[6][4] = { {0, 1, 5, 6}, {0, 5, 6, 4}, {0, 1, 6, 2}, {0, 4, 6, 7}, {0, 3, 7, 6}, {0, 3, 2, 6} };
const S32 s_tetEdges[6][2] = { {0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3} };

const S32 BisectionSteps = 32;
const F32 NormalStep = 0.001f;

// "Inside" is class -1: negative or NaN. A crossing joins an inside end to one that is not.
inline bool isInside(F32 v) { return !(v >= 0.0f); }

inline bool sameBits(const Vec3f& a, const Vec3f& b) { return std::memcmp(&a, &b, sizeof(Vec3f)) == 0; }

// From an inside point x towards the outside end. A probe that rounds back onto x has f(x), which is known
// not to be positive, so it changes nothing; and as the step only shrinks, every later probe rounds back onto x too,
// so the bisection ends there with the same point.
Vec3f bisect(Vec3f x, Vec3f step, const SdfFunction& sdf)
{
    for (S32 i = 0; i < BisectionSteps; i++)
    {
        Vec3f c = x + step;
        if (sameBits(c, x))
            break;
        if (!(sdf(c) > 0.0f))
            x = c;
        step = step * 0.5f;
    }
    return x;
}

// The coordinates one axis of the grid uses: the cube's minimum (s i + lo) + 0 and its maximum (s i + lo) + s, exactly
// as the corner sums give them. Neighbouring cubes usually share a coordinate bit for bit; the distinct ones are
// kept once, so the function is evaluated once per distinct grid point.
struct Axis
{
    std::vector<F32>    coords;         // distinct values in ascending order (-0 and +0 kept apart)
    std::vector<S32>    lo, hi;         // per cube: index of its minimum and maximum coordinate

    void init(S64 n, F32 origin, F32 s)
    {
        std::vector<F32> all;
        all.reserve((size_t)n * 2);
        for (S64 i = 0; i < n; i++)
        {
            F32 o = s * (F32)i + origin;
            all.push_back(o + s * 0.0f);
            all.push_back(o + s * 1.0f);
        }
        auto key = [](F32 v) { U32 b; std::memcpy(&b, &v, 4); return std::make_pair(v, (v == 0.0f) ? (b >> 31) ^ 1u : 0u); };
        auto less = [&](F32 a, F32 b) { return key(a) < key(b); };
        coords = all;
        std::sort(coords.begin(), coords.end(), less);
        coords.erase(std::unique(coords.begin(), coords.end(), [](F32 a, F32 b) { return std::memcmp(&a, &b, 4) == 0; }), coords.end());
        lo.resize((size_t)n);
        hi.resize((size_t)n);
        for (S64 i = 0; i < n; i++)
        {
            lo[(size_t)i] = (S32)(std::lower_bound(coords.begin(), coords.end(), all[(size_t)i * 2], less) - coords.begin());
            hi[(size_t)i] = (S32)(std::lower_bound(coords.begin(), coords.end(), all[(size_t)i * 2 + 1], less) - coords.begin());
        }
    }
};

// A cube whose corners are not all on one side: the only cubes that emit triangles.
struct MixedCube
{
    S32     i, j, k;
    U8      inside;         // bit v: corner v is inside
};

// Triangles a cube emits, by its inside bits: per tetrahedron one for 1 or 3 corners inside, two for 2.
struct TrianglesPerCube
{
    U8 count[256];
    TrianglesPerCube(void)
    {
        for (U32 mask = 0; mask < 256; mask++)
        {
            count[mask] = 0;
            for (S32 t = 0; t < 6; t++)
            {
                S32 n = 0;
                for (S32 v = 0; v < 4; v++)
                    n += (S32)((mask >> s_tetCorners[t][v]) & 1);
                count[mask] = (U8)(count[mask] + ((n == 2) ? 2 : (n == 1 || n == 3) ? 1 : 0));
            }
        }
    }
    U8 operator[](U32 mask) const { return count[mask]; }
};
const TrianglesPerCube s_trianglesPerCube;

// One x slab: its mixed cubes in meshing order, the triangles they will emit, and what the function threw, if it did.
struct Slab
{
    S64                     i0 = 0, i1 = 0;
    std::vector<MixedCube>  cubes;
    size_t                  numTriangles = 0;
    size_t                  firstTriangle = 0;
    std::string             error;
};

// Function values on one x coordinate of the grid: every (y, z) pair of distinct coordinates.
struct Plane
{
    S32                 x = -1;
    std::vector<F32>    values;
};

// An edge between two distinct grid points, inside end first.
struct EdgeKey
{
    U64     in, out;
    bool    operator==(const EdgeKey& o) const { return in == o.in && out == o.out; }
};

struct EdgeKeyHash
{
    size_t operator()(const EdgeKey& k) const { return (size_t)((k.in * 0x9E3779B97F4A7C15ull) ^ (k.out + (k.out << 17) + (k.out >> 11))); }
};

struct EdgeValue
{
    Vec3f   point;
    Vec3f   normal;
};

class Mesher
{
public:
    Mesher(const SdfFunction& sdf, const Axis* axes) : m_sdf(sdf), m_axes(axes) {}

    // Pass 1: the function on the slab's grid points, and the mixed cubes with their triangle count. Stops once the
    // slabs together pass MeshSdfMaxTriangles, so that a wild function cannot fill memory with cubes.
    void classify(Slab& slab, std::atomic<size_t>& total)
    {
        const Axis& ax = m_axes[0];
        const Axis& ay = m_axes[1];
        const Axis& az = m_axes[2];
        size_t nz = az.coords.size();
        size_t counted = 0;     // of the slab's triangles, those already added to total
        for (S64 i = slab.i0; i < slab.i1; i++)
        {
            S32 xLo = ax.lo[(size_t)i], xHi = ax.hi[(size_t)i];
            // Coordinate indices never decrease along x: planes below this cube's minimum are done with.
            for (Plane& p : m_planes)
                if (p.x < xLo)
                    p.x = -1;
            const F32* planes[2] = { plane(xLo), plane(xHi) };
            for (size_t j = 0; j < ay.lo.size(); j++)
            {
                size_t yi[2] = { (size_t)ay.lo[j] * nz, (size_t)ay.hi[j] * nz };
                for (size_t k = 0; k < az.lo.size(); k++)
                {
                    size_t zi[2] = { (size_t)az.lo[k], (size_t)az.hi[k] };
                    U32 inside = 0;
                    for (S32 v = 0; v < 8; v++)
                        inside |= isInside(planes[s_cornerOffset[v][0]][yi[s_cornerOffset[v][1]] + zi[s_cornerOffset[v][2]]]) ? 1u << v : 0u;
                    if (inside == 0 || inside == 0xFF)
                        continue;
                    slab.cubes.push_back(MixedCube{ (S32)i, (S32)j, (S32)k, (U8)inside });
                    slab.numTriangles += (size_t)s_trianglesPerCube[inside];
                }
                if (total.fetch_add(slab.numTriangles - counted) + slab.numTriangles - counted > (size_t)MeshSdfMaxTriangles)
                    return;
                counted = slab.numTriangles;
            }
        }
    }

    // Pass 2: the crossings of the mixed cubes, written from the slab's first triangle on.
    void emit(const Slab& slab, Surface& surf)
    {
        m_positions = surf.positions.data();
        m_normals = surf.normals.data();
        m_faces = surf.faces.data();
        m_next = slab.firstTriangle;
        S32 row = -1;
        for (const MixedCube& c : slab.cubes)
        {
            if (c.i != row)
            {
                // Edges on the upper x plane of the last row are the lower plane's edges of this one.
                bool shared = row >= 0 && c.i == row + 1 && m_axes[0].hi[(size_t)row] == m_axes[0].lo[(size_t)c.i];
                if (shared)
                    std::swap(m_edges[0], m_edges[1]);
                else
                    m_edges[0].clear();
                m_edges[1].clear();
                row = c.i;
            }
            cube(c);
        }
        FW_ASSERT(m_next == slab.firstTriangle + slab.numTriangles && "triangle count of a slab changed between passes");
    }

private:
    // The values on the plane of x coordinate xIndex, computed on first use.
    const F32* plane(S32 xIndex)
    {
        Plane* slot = nullptr;
        for (Plane& p : m_planes)
        {
            if (p.x == xIndex)
                return p.values.data();
            if (p.x == -1 && !slot)
                slot = &p;
        }
        if (!slot)
        {
            m_planes.emplace_back();
            slot = &m_planes.back();
        }
        const std::vector<F32>& ys = m_axes[1].coords;
        const std::vector<F32>& zs = m_axes[2].coords;
        slot->x = xIndex;
        slot->values.resize(ys.size() * zs.size());
        F32 x = m_axes[0].coords[(size_t)xIndex];
        for (size_t y = 0; y < ys.size(); y++)
            for (size_t z = 0; z < zs.size(); z++)
                slot->values[y * zs.size() + z] = m_sdf(Vec3f(x, ys[y], zs[z]));
        return slot->values.data();
    }

    void cube(const MixedCube& c)
    {
        const Axis* a = m_axes;
        S32 xi[2] = { a[0].lo[(size_t)c.i], a[0].hi[(size_t)c.i] };
        S32 yi[2] = { a[1].lo[(size_t)c.j], a[1].hi[(size_t)c.j] };
        S32 zi[2] = { a[2].lo[(size_t)c.k], a[2].hi[(size_t)c.k] };
        U64 ny = a[1].coords.size(), nz = a[2].coords.size();
        Vec3f corner[8];
        U64 point[8];           // the corner's distinct grid point: equal ids are bit-identical points
        bool inside[8];
        for (S32 v = 0; v < 8; v++)
        {
            S32 px = xi[s_cornerOffset[v][0]], py = yi[s_cornerOffset[v][1]], pz = zi[s_cornerOffset[v][2]];
            corner[v] = Vec3f(a[0].coords[(size_t)px], a[1].coords[(size_t)py], a[2].coords[(size_t)pz]);
            point[v] = ((U64)px * ny + (U64)py) * nz + (U64)pz;
            inside[v] = (c.inside >> v) & 1;
        }

        // Tetrahedra share cube edges and diagonals, and neighbouring cubes share edges between the same grid points:
        // the crossing depends on the two points only, so each is bisected once.
        Vec3f edgePoint[8][8], edgeNormal[8][8];
        bool edgeDone[8][8] = {};

        for (S32 t = 0; t < 6; t++)
        {
            Vec3f cross[4], normal[4];
            S32 n = 0;
            for (S32 e = 0; e < 6 && n < 4; e++)
            {
                S32 p = s_tetCorners[t][s_tetEdges[e][0]];
                S32 q = s_tetCorners[t][s_tetEdges[e][1]];
                if (inside[p] == inside[q])
                    continue;
                S32 in = inside[p] ? p : q;
                S32 out = inside[p] ? q : p;
                if (!edgeDone[in][out])
                {
                    EdgeKey key{ point[in], point[out] };
                    auto found = m_edges[0].find(key);
                    if (found != m_edges[0].end())
                    {
                        edgePoint[in][out] = found->second.point;
                        edgeNormal[in][out] = found->second.normal;
                    }
                    else
                    {
                        Vec3f x = bisect(corner[in], corner[out] - corner[in], m_sdf);
                        EdgeValue value{ x, sdfNormal(x, m_sdf) };
                        m_edges[0].emplace(key, value);
                        if (s_cornerOffset[in][0] == 1 && s_cornerOffset[out][0] == 1)
                            m_edges[1].emplace(key, value);
                        edgePoint[in][out] = value.point;
                        edgeNormal[in][out] = value.normal;
                    }
                    edgeDone[in][out] = true;
                }
                cross[n] = edgePoint[in][out];
                normal[n] = edgeNormal[in][out];
                n++;
            }
            if (n == 3)
                triangle(cross, normal, 0, 1, 2);
            else if (n == 4)
            {
                triangle(cross, normal, 0, 2, 3);
                triangle(cross, normal, 0, 3, 1);
            }
        }
    }

    void triangle(const Vec3f* p, const Vec3f* n, S32 a, S32 b, S32 c)
    {
        size_t m = m_next * 3;
        m_positions[m] = p[a];
        m_positions[m + 1] = p[b];
        m_positions[m + 2] = p[c];
        m_normals[m] = n[a];
        m_normals[m + 1] = n[b];
        m_normals[m + 2] = n[c];
        m_faces[m_next] = Vec3i((S32)m, (S32)m + 1, (S32)m + 2);
        m_next++;
    }

private:
    const SdfFunction&  m_sdf;
    const Axis*         m_axes;
    std::deque<Plane>   m_planes;       // a deque: growing it keeps the planes already handed out in place
    // Crossings of the current row of x ([0]), and those of them on its upper x plane ([1]), kept for the next row.
    std::unordered_map<EdgeKey, EdgeValue, EdgeKeyHash> m_edges[2];
    Vec3f*              m_positions     = nullptr;
    Vec3f*              m_normals       = nullptr;
    Vec3i*              m_faces         = nullptr;
    size_t              m_next          = 0;    // the next triangle to write
};

// Sizes a fresh result array. Its pages are asked for as huge pages before the first write, which would otherwise
// fault in each small page of the ~100 MB a fine grid gives, at a cost near that of the meshing itself.
template <class T> void resizeFresh(std::vector<T>& v, size_t n, const T& value = T())
{
    v.reserve(n);
    platform::adviseHugePages(v.data(), n * sizeof(T));
    v.resize(n, value);
}

// Runs one pass on a slab, keeping what the function throws instead of letting it cross the thread.
template <class F> void guarded(Slab& slab, F&& work)
{
    try
    {
        work();
    }
    catch (const std::exception& e)
    {
        slab.error = e.what();
    }
    catch (...)
    {
        slab.error = "unknown exception";
    }
}

// The first error any slab caught; empty when none did.
std::string firstError(const std::vector<Slab>& slabs)
{
    for (const Slab& s : slabs)
        if (!s.error.empty())
            return s.error;
    return std::string();
}

} // namespace

//------------------------------------------------------------------------

Surface meshSdf(const Vec3f& cornerA, const Vec3f& cornerB, F32 cellSize, const SdfFunction& sdf, S32 numThreads)
{
    if (!sdf)
    {
        setError("meshSdf: expected a distance function, got an empty one");
        return Surface();
    }
    if (!(cellSize > 0.0f) || !std::isfinite(cellSize))
    {
        setError("meshSdf: expected a positive finite cell size, got %g", (double)cellSize);
        return Surface();
    }
    for (S32 a = 0; a < 3; a++)
        if (!std::isfinite(cornerA[a]) || !std::isfinite(cornerB[a]))
        {
            setError("meshSdf: expected finite box corners, got (%g, %g, %g) and (%g, %g, %g)",
                (double)cornerA.x, (double)cornerA.y, (double)cornerA.z, (double)cornerB.x, (double)cornerB.y, (double)cornerB.z);
            return Surface();
        }

    Vec3f lo = min(cornerA, cornerB);
    Vec3f hi = max(cornerA, cornerB);
    F32 inv = 1.0f / cellSize;
    S64 n[3];
    for (S32 a = 0; a < 3; a++)
    {
        F32 count = std::floor(inv * (hi[a] - lo[a])) + 1.0f;
        if (!(count <= (F32)MeshSdfMaxCubes))
        {
            setError("meshSdf: expected at most %lld cubes, got %g along one axis (cell size %g)", (long long)MeshSdfMaxCubes, (double)count, (double)cellSize);
            return Surface();
        }
        n[a] = (S64)count;
    }
    if (n[1] * n[2] > MeshSdfMaxSlabCubes || n[0] * n[1] * n[2] > MeshSdfMaxCubes)
    {
        setError("meshSdf: expected at most %lld cubes (%lld per x slab), got %lld x %lld x %lld",
            (long long)MeshSdfMaxCubes, (long long)MeshSdfMaxSlabCubes, (long long)n[0], (long long)n[1], (long long)n[2]);
        return Surface();
    }

    Axis axes[3];
    for (S32 a = 0; a < 3; a++)
        axes[a].init(n[a], lo[a], cellSize);

    // The cubes are independent: slabs of x meshed on several threads and joined in order give the same surface.
    // The first pass finds the cubes that emit and how much, so the second writes straight into the result.
    S32 threads = (numThreads <= 0) ? omp_get_max_threads() : numThreads;
    S64 numSlabs = (threads <= 1) ? 1 : std::min<S64>(n[0], (S64)threads * 3);
    std::vector<Slab> slabs((size_t)numSlabs);
    for (S64 s = 0; s < numSlabs; s++)
    {
        slabs[(size_t)s].i0 = n[0] * s / numSlabs;
        slabs[(size_t)s].i1 = n[0] * (s + 1) / numSlabs;
    }
    std::atomic<size_t> totalTriangles(0);
#pragma omp parallel for num_threads(threads) schedule(dynamic, 1) if (numSlabs > 1)
    for (S64 s = 0; s < numSlabs; s++)
    {
        Slab& slab = slabs[(size_t)s];
        guarded(slab, [&] { Mesher(sdf, axes).classify(slab, totalTriangles); });
    }

    std::string error = firstError(slabs);
    size_t numTriangles = 0;
    for (Slab& s : slabs)
    {
        s.firstTriangle = numTriangles;
        numTriangles += s.numTriangles;
    }
    if (error.empty() && totalTriangles.load() > (size_t)MeshSdfMaxTriangles)
    {
        setError("meshSdf: expected at most %lld triangles, got more", (long long)MeshSdfMaxTriangles);
        return Surface();
    }

    Surface surf;
    if (error.empty())
    {
        // The arrays are sized (and their fresh pages zeroed) on several threads at once; texCoords is sized here
        // too, while it is known that it will be needed.
        // An allocation failure must not leave an OpenMP region, so it is kept and reported after.
        std::atomic<bool> allocated(true);
        auto size = [&](auto& array, size_t count, auto value) {
            try
            {
                resizeFresh(array, count, value);
            }
            catch (const std::bad_alloc&)
            {
                allocated = false;
            }
        };
#pragma omp parallel sections num_threads(std::min(threads, 4)) if (threads > 1)
        {
#pragma omp section
            size(surf.positions, numTriangles * 3, Vec3f(0.0f));
#pragma omp section
            size(surf.normals, numTriangles * 3, Vec3f(0.0f));
#pragma omp section
            size(surf.texCoords, numTriangles * 3, Vec2f(0.0f, 0.0f));
#pragma omp section
            size(surf.faces, numTriangles, Vec3i(0));
        }
        if (!allocated)
        {
            setError("meshSdf: expected memory for %llu triangles, got an allocation failure", (unsigned long long)numTriangles);
            return Surface();
        }
#pragma omp parallel for num_threads(threads) schedule(dynamic, 1) if (numSlabs > 1)
        for (S64 s = 0; s < numSlabs; s++)
        {
            Slab& slab = slabs[(size_t)s];
            guarded(slab, [&] { Mesher(sdf, axes).emit(slab, surf); });
        }
        error = firstError(slabs);
    }
    if (!error.empty())
    {
        setError("meshSdf: the distance function failed: %s", error.c_str());
        return Surface();
    }
    return surf;
}

void splitCubeIntoTetrahedra(const Vec3f& o, F32 s, Tetrahedron out[6])
{
    Vec3f corner[8];
    for (S32 c = 0; c < 8; c++)
        corner[c] = o + Vec3f((F32)s_cornerOffset[c][0], (F32)s_cornerOffset[c][1], (F32)s_cornerOffset[c][2]) * s;
    for (S32 t = 0; t < 6; t++)
        for (S32 v = 0; v < 4; v++)
            out[t].corners[v] = corner[s_tetCorners[t][v]];
}

bool findEdgeCrossing(const Vec3f& a, const Vec3f& b, const SdfFunction& sdf, Vec3f& x)
{
    FW_ASSERT(sdf && "empty distance function passed to findEdgeCrossing");
    F32 fa = sdf(a);
    F32 fb = sdf(b);
    if (isInside(fa) == isInside(fb))
        return false;
    const Vec3f& in = isInside(fa) ? a : b;
    const Vec3f& out = isInside(fa) ? b : a;
    x = bisect(in, out - in, sdf);
    return true;
}

Vec3f sdfNormal(const Vec3f& p, const SdfFunction& sdf)
{
    F32 zp = sdf(Vec3f(p.x, p.y, p.z + NormalStep));
    F32 zm = sdf(Vec3f(p.x, p.y, p.z - NormalStep));
    F32 yp = sdf(Vec3f(p.x, p.y + NormalStep, p.z));
    F32 ym = sdf(Vec3f(p.x, p.y - NormalStep, p.z));
    F32 xp = sdf(Vec3f(p.x + NormalStep, p.y, p.z));
    F32 xm = sdf(Vec3f(p.x - NormalStep, p.y, p.z));
    Vec3f g(xp - xm, yp - ym, zp - zm);
    F32 len = length(g);
    if (len == 0.0f)
        return Vec3f(0.0f);
    return g / len;
}

} // namespace FW
