// geometry/MeshSdf.cpp: the marching-tetrahedra mesher, its edge bisection and its central-difference normals.
//
// [SECTION] Corners, bisection and normals
// [SECTION] Evaluators
// [SECTION] The grid and its slabs
// [SECTION] Passes 1 and 2: inside bits and mixed cubes
// [SECTION] Pass 3: crossings and triangles
// [SECTION] Writing the surface
// [SECTION] The passes in order
// [SECTION] Public functions
#include "geometry/MeshSdf.hpp"

#include "base/Error.hpp"
#include "geometry/SdfFunctions.hpp"
#include "geometry/SdfShapes.hpp"
#include "geometry/SlabWorkers.hpp"
#include "platform/Threads.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <exception>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace FW
{

namespace
{

// [SECTION] Corners, bisection and normals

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

// The six samples around p that sdfNormal takes, in its order: +z, -z, +y, -y, +x, -x.
inline void normalSamples(const Vec3f& p, Vec3f out[6])
{
    out[0] = Vec3f(p.x, p.y, p.z + NormalStep);
    out[1] = Vec3f(p.x, p.y, p.z - NormalStep);
    out[2] = Vec3f(p.x, p.y + NormalStep, p.z);
    out[3] = Vec3f(p.x, p.y - NormalStep, p.z);
    out[4] = Vec3f(p.x + NormalStep, p.y, p.z);
    out[5] = Vec3f(p.x - NormalStep, p.y, p.z);
}

inline Vec3f normalFromSamples(const F32 v[6])
{
    Vec3f g(v[4] - v[5], v[2] - v[3], v[0] - v[1]);
    F32 len = length(g);
    if (len == 0.0f)
        return Vec3f(0.0f);
    return g / len;
}

// [SECTION] Evaluators
// The function at one point, at many points given as coordinate arrays, and along a row of z.
// A user's function is called once per point through its std::function (or its plain function pointer); the
// sphere and torus blocks are evaluated inline, four points per instruction where the CPU has SSE2.

// Points of a batch of edges being bisected, a coordinate array each; lanes past the batch are zero.
const S32 NumLanes = 16;
struct Lanes
{
    alignas(16) F32 x[NumLanes] = {};
    alignas(16) F32 y[NumLanes] = {};
    alignas(16) F32 z[NumLanes] = {};
    void    set(S32 l, const Vec3f& p)  { x[l] = p.x; y[l] = p.y; z[l] = p.z; }
    Vec3f   get(S32 l) const            { return Vec3f(x[l], y[l], z[l]); }
};

inline U32 bitsOf(F32 v) { return std::bit_cast<U32>(v); }

// The bisection of findEdgeCrossing on several edges at once, for a function called point by point: each step
// probes, one call after the other, every lane whose probe does not round back onto its point.
template <class F> void bisectEachLane(const F& f, Lanes& x, Lanes& step, S32 n)
{
    for (S32 s = 0; s < BisectionSteps; s++)
    {
        bool moved = false;
        for (S32 l = 0; l < n; l++)
        {
            F32 cx = x.x[l] + step.x[l], cy = x.y[l] + step.y[l], cz = x.z[l] + step.z[l];
            if (((bitsOf(cx) ^ bitsOf(x.x[l])) | (bitsOf(cy) ^ bitsOf(x.y[l])) | (bitsOf(cz) ^ bitsOf(x.z[l]))) == 0)
                continue;
            moved = true;
            // Which side the probe falls on is a coin toss: select by mask rather than branch.
            U32 take = 0u - (U32)!(f(Vec3f(cx, cy, cz)) > 0.0f);
            x.x[l] = std::bit_cast<F32>((bitsOf(cx) & take) | (bitsOf(x.x[l]) & ~take));
            x.y[l] = std::bit_cast<F32>((bitsOf(cy) & take) | (bitsOf(x.y[l]) & ~take));
            x.z[l] = std::bit_cast<F32>((bitsOf(cz) & take) | (bitsOf(x.z[l]) & ~take));
            step.x[l] = step.x[l] * 0.5f;
            step.y[l] = step.y[l] * 0.5f;
            step.z[l] = step.z[l] * 0.5f;
        }
        if (!moved)
            break;
    }
}

// F is the std::function or the plain function pointer it holds.
template <class F> struct CallEval
{
    const F& f;
    void bisect(Lanes& x, Lanes& step, S32 n) const { bisectEachLane(f, x, step, n); }
    void many(const F32* x, const F32* y, const F32* z, F32* out, S32 n) const
    {
        for (S32 i = 0; i < n; i++)
            out[i] = f(Vec3f(x[i], y[i], z[i]));
    }
    void row(F32 x, F32 y, const F32* z, F32* out, S32 n) const
    {
        for (S32 i = 0; i < n; i++)
            out[i] = f(Vec3f(x, y, z[i]));
    }
};

#if defined(__SSE2__)
// Four lanes of single precision; each operation rounds as the scalar one does.
struct F32x4
{
    __m128 v;
    F32x4(F32 a) : v(_mm_set1_ps(a)) {}
    F32x4(__m128 a) : v(a) {}
};
inline F32x4 operator+(F32x4 a, F32x4 b) { return _mm_add_ps(a.v, b.v); }
inline F32x4 operator-(F32x4 a, F32x4 b) { return _mm_sub_ps(a.v, b.v); }
inline F32x4 operator*(F32x4 a, F32x4 b) { return _mm_mul_ps(a.v, b.v); }
inline F32x4 sdfSqrt(F32x4 a) { return _mm_sqrt_ps(a.v); }
#endif

template <class S> struct ShapeEval
{
    S s;

    // Every lane probes at every step: a lane whose probe rounds back onto its point probes the point itself, where
    // the function is not positive, so it keeps that point as the one-lane bisection would.
    void bisect(Lanes& x, Lanes& step, S32 n) const
    {
#if defined(__SSE2__)
        const __m128 zero = _mm_setzero_ps(), half = _mm_set1_ps(0.5f);
        S32 groups = (n + 3) / 4;
        for (S32 i = 0; i < BisectionSteps; i++)
        {
            __m128i moved = _mm_setzero_si128();
            for (S32 g = 0; g < groups * 4; g += 4)
            {
                __m128 px = _mm_load_ps(x.x + g), py = _mm_load_ps(x.y + g), pz = _mm_load_ps(x.z + g);
                __m128 cx = _mm_add_ps(px, _mm_load_ps(step.x + g));
                __m128 cy = _mm_add_ps(py, _mm_load_ps(step.y + g));
                __m128 cz = _mm_add_ps(pz, _mm_load_ps(step.z + g));
                __m128i diff = _mm_or_si128(_mm_or_si128(_mm_xor_si128(_mm_castps_si128(cx), _mm_castps_si128(px)),
                    _mm_xor_si128(_mm_castps_si128(cy), _mm_castps_si128(py))), _mm_xor_si128(_mm_castps_si128(cz), _mm_castps_si128(pz)));
                moved = _mm_or_si128(moved, diff);
                __m128 take = _mm_cmpngt_ps(s.template distance<F32x4>(cx, cy, cz).v, zero);
                _mm_store_ps(x.x + g, _mm_or_ps(_mm_and_ps(take, cx), _mm_andnot_ps(take, px)));
                _mm_store_ps(x.y + g, _mm_or_ps(_mm_and_ps(take, cy), _mm_andnot_ps(take, py)));
                _mm_store_ps(x.z + g, _mm_or_ps(_mm_and_ps(take, cz), _mm_andnot_ps(take, pz)));
                _mm_store_ps(step.x + g, _mm_mul_ps(_mm_load_ps(step.x + g), half));
                _mm_store_ps(step.y + g, _mm_mul_ps(_mm_load_ps(step.y + g), half));
                _mm_store_ps(step.z + g, _mm_mul_ps(_mm_load_ps(step.z + g), half));
            }
            if (_mm_movemask_epi8(_mm_cmpeq_epi32(moved, _mm_setzero_si128())) == 0xFFFF)
                break;
        }
#else
        bisectEachLane(*this, x, step, n);
#endif
    }
    F32 operator()(const Vec3f& p) const { return s.template distance<F32>(p.x, p.y, p.z); }
    void many(const F32* x, const F32* y, const F32* z, F32* out, S32 n) const
    {
        S32 i = 0;
#if defined(__SSE2__)
        for (; i + 4 <= n; i += 4)
            _mm_storeu_ps(out + i, s.template distance<F32x4>(_mm_loadu_ps(x + i), _mm_loadu_ps(y + i), _mm_loadu_ps(z + i)).v);
#endif
        for (; i < n; i++)
            out[i] = s.template distance<F32>(x[i], y[i], z[i]);
    }
    void row(F32 x, F32 y, const F32* z, F32* out, S32 n) const
    {
        S32 i = 0;
#if defined(__SSE2__)
        for (; i + 4 <= n; i += 4)
            _mm_storeu_ps(out + i, s.template distance<F32x4>(F32x4(x), F32x4(y), _mm_loadu_ps(z + i)).v);
#endif
        for (; i < n; i++)
            out[i] = s.template distance<F32>(x, y, z[i]);
    }
};

// [SECTION] The grid and its slabs

// The coordinates one axis of the grid uses: the cube's minimum (s i + lo) + 0 and its maximum (s i + lo) + s, exactly
// as the corner sums give them. Neighbouring cubes usually share a coordinate bit for bit; the distinct ones are
// kept once, so the function is evaluated once per distinct grid point.
struct Axis
{
    std::vector<F32>    coords;         // distinct values in ascending order (-0 and +0 kept apart)
    std::vector<S32>    lo, hi;         // per cube: index of its minimum and maximum coordinate
    bool                regular = false;    // cube k spans coordinates k and k + 1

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
        regular = true;
        for (S64 i = 0; i < n; i++)
        {
            lo[(size_t)i] = (S32)(std::lower_bound(coords.begin(), coords.end(), all[(size_t)i * 2], less) - coords.begin());
            hi[(size_t)i] = (S32)(std::lower_bound(coords.begin(), coords.end(), all[(size_t)i * 2 + 1], less) - coords.begin());
            regular = regular && lo[(size_t)i] == (S32)i && hi[(size_t)i] == (S32)i + 1;
        }
    }
};

// The 19 cube edges the tetrahedra use, each from its lower corner to its upper one (every offset of the upper corner
// is at least that of the lower), and per pattern of inside corners the edges that cross and the triangles, as
// edge numbers in the order the tetrahedra emit them.
struct CubeTables
{
    S32     numEdges = 0;
    U8      edgeFrom[19], edgeTo[19];
    U8      edgeDir[19];            // bit a: the edge moves along axis a
    U32     crossing[256];          // bit e: edge e crosses
    U8      numTriangles[256];
    U8      triangles[256][12][3];

    CubeTables(void)
    {
        S32 index[8][8];
        for (S32 a = 0; a < 8; a++)
            for (S32 b = 0; b < 8; b++)
                index[a][b] = -1;
        for (S32 t = 0; t < 6; t++)
            for (S32 e = 0; e < 6; e++)
            {
                S32 p = s_tetCorners[t][s_tetEdges[e][0]], q = s_tetCorners[t][s_tetEdges[e][1]];
                if (index[p][q] >= 0)
                    continue;
                S32 from = p, to = q, dir = 0;
                if (s_cornerOffset[p][0] + s_cornerOffset[p][1] + s_cornerOffset[p][2] > s_cornerOffset[q][0] + s_cornerOffset[q][1] + s_cornerOffset[q][2])
                    std::swap(from, to);
                for (S32 a = 0; a < 3; a++)
                {
                    FW_ASSERT(s_cornerOffset[from][a] <= s_cornerOffset[to][a] && "tetrahedron edge that is not monotone");
                    dir |= (s_cornerOffset[to][a] - s_cornerOffset[from][a]) << a;
                }
                edgeFrom[numEdges] = (U8)from;
                edgeTo[numEdges] = (U8)to;
                edgeDir[numEdges] = (U8)dir;
                index[p][q] = index[q][p] = numEdges++;
            }
        FW_ASSERT(numEdges == 19);
        for (U32 mask = 0; mask < 256; mask++)
        {
            crossing[mask] = 0;
            numTriangles[mask] = 0;
            for (S32 t = 0; t < 6; t++)
            {
                S32 c[4], n = 0;
                for (S32 e = 0; e < 6; e++)
                {
                    S32 p = s_tetCorners[t][s_tetEdges[e][0]], q = s_tetCorners[t][s_tetEdges[e][1]];
                    if (((mask >> p) & 1) == ((mask >> q) & 1))
                        continue;
                    c[n++] = index[p][q];
                    crossing[mask] |= 1u << index[p][q];
                }
                auto add = [&](S32 a, S32 b, S32 d) {
                    U8* tri = triangles[mask][numTriangles[mask]++];
                    tri[0] = (U8)a;
                    tri[1] = (U8)b;
                    tri[2] = (U8)d;
                };
                if (n == 3)
                    add(c[0], c[1], c[2]);
                else if (n == 4)
                {
                    add(c[0], c[2], c[3]);
                    add(c[0], c[3], c[1]);
                }
            }
        }
    }
};
const CubeTables s_cube;

// A cube whose corners are not all on one side: the only cubes that emit triangles.
struct MixedCube
{
    S32     i, j, k;
    U8      inside;         // bit v: corner v is inside
};

// A crossing and its normal.
struct SlabVertex
{
    Vec3f   point;
    Vec3f   normal;
};

// One x slab: its mixed cubes in meshing order and the triangles they will emit; then the crossings (each shared
// edge once) and the triangles' corners as indices into them.
struct Slab
{
    S64                     i0 = 0, i1 = 0;
    std::vector<MixedCube>  cubes;
    size_t                  numTriangles = 0;
    std::vector<SlabVertex> vertices;
    std::vector<S32>        corners;        // three per triangle

    enum { Pending, Meshed, Failed };
    std::atomic<S32>        state { Pending };
};

// Thrown to a writer that reaches a slab whose meshing failed.
struct SlabFailed {};

// The first exception text that any thread caught.
class FirstError
{
public:
    template <class F> void guard(F&& work)
    {
        try
        {
            work();
        }
        catch (const std::exception& e)
        {
            keep(e.what());
        }
        catch (...)
        {
            keep("unknown exception");
        }
    }
    bool        failed(void) const  { return m_failed.load(); }
    std::string text(void) const    { return m_text; }

private:
    void keep(const char* text)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_failed.load())
            m_text = text;
        m_failed = true;
    }

    std::mutex          m_lock;
    std::atomic<bool>   m_failed { false };
    std::string         m_text;
};

// Which distinct grid points are inside, for the x coordinates [base, base + planes): per x coordinate and y
// coordinate, a row of bits over the z coordinates.
struct InsideBits
{
    size_t              ny = 0, nz = 0, words = 0;
    size_t              base = 0, planes = 0;
    std::vector<U64>    bits;

    const U64*  row(size_t x, size_t y) const   { return bits.data() + ((x - base) * ny + y) * words; }
    U64*        row(size_t x, size_t y)         { return bits.data() + ((x - base) * ny + y) * words; }

    // Holds the x coordinates [first, end) from now on, keeping those already held.
    void moveTo(size_t first, size_t end)
    {
        size_t plane = ny * words;
        size_t keepFrom = std::max(first, base), keepTo = std::min(end, base + planes);
        if (keepFrom < keepTo && keepFrom > base)
            std::memmove(bits.data(), bits.data() + (keepFrom - base) * plane, (keepTo - keepFrom) * plane * sizeof(U64));
        bits.resize((end - first) * plane);
        base = first;
        planes = end - first;
    }
};

// [SECTION] Passes 1 and 2: inside bits and mixed cubes

// Pass 1: the inside bits of the distinct points on one x coordinate.
template <class E> void evaluatePlane(const E& eval, const Axis* axes, size_t x, InsideBits& inside)
{
    const std::vector<F32>& ys = axes[1].coords;
    const std::vector<F32>& zs = axes[2].coords;
    std::vector<F32> values(zs.size());
    F32 px = axes[0].coords[x];
    for (size_t y = 0; y < ys.size(); y++)
    {
        eval.row(px, ys[y], zs.data(), values.data(), (S32)zs.size());
        U64* bits = inside.row(x, y);
        for (size_t w = 0; w < inside.words; w++)
        {
            U64 word = 0;
            size_t z = w * 64, end = std::min(zs.size(), w * 64 + 64);
#if defined(__SSE2__)
            // Not greater or equal: negative or NaN, four at a time.
            for (; z + 4 <= end; z += 4)
                word |= (U64)_mm_movemask_ps(_mm_cmpnge_ps(_mm_loadu_ps(&values[z]), _mm_setzero_ps())) << (z - w * 64);
#endif
            for (; z < end; z++)
                word |= (U64)isInside(values[z]) << (z - w * 64);
            bits[w] = word;
        }
    }
}

// Per corner of the cubes of row (i, j), a bit per cube along z: whether that corner is inside. The corners come in
// pairs with the same x and y, at the cube's lower and upper z.
void rowCorners(const Axis* axes, const InsideBits& inside, S64 i, size_t j, std::vector<U64> corner[8])
{
    const Axis& ax = axes[0];
    const Axis& ay = axes[1];
    const Axis& az = axes[2];
    size_t nz = az.lo.size();
    size_t words = (nz + 63) / 64;
    static const S32 pairs[4][2] = { {0, 3}, {1, 2}, {4, 7}, {5, 6} };
    for (const auto& pair : pairs)
    {
        const S32* o = s_cornerOffset[pair[0]];
        size_t x = (size_t)(o[0] ? ax.hi[(size_t)i] : ax.lo[(size_t)i]);
        size_t y = (size_t)(o[1] ? ay.hi[j] : ay.lo[j]);
        const U64* bits = inside.row(x, y);
        U64* lo = corner[pair[0]].data();
        U64* hi = corner[pair[1]].data();
        if (az.regular)
        {
            size_t pointWords = inside.words;
            for (size_t w = 0; w < words; w++)
            {
                lo[w] = bits[w];
                hi[w] = (bits[w] >> 1) | ((w + 1 < pointWords) ? bits[w + 1] << 63 : 0);
            }
        }
        else
        {
            std::fill(lo, lo + words, 0);
            std::fill(hi, hi + words, 0);
            for (size_t k = 0; k < nz; k++)
            {
                size_t a = (size_t)az.lo[k], b = (size_t)az.hi[k];
                lo[k / 64] |= ((bits[a / 64] >> (a % 64)) & 1) << (k % 64);
                hi[k / 64] |= ((bits[b / 64] >> (b % 64)) & 1) << (k % 64);
            }
        }
    }
}

// Adds the mixed cubes of row (i, j), of nz cubes whose corners rowCorners gave, to the slab in z order, with their
// triangle count.
void addMixedCubes(const std::vector<U64> corner[8], size_t nz, S64 i, size_t j, Slab& slab)
{
    size_t words = (nz + 63) / 64;
    for (size_t w = 0; w < words; w++)
    {
        U64 all = ~(U64)0, any = 0;
        for (S32 v = 0; v < 8; v++)
        {
            all &= corner[v][w];
            any |= corner[v][w];
        }
        U64 mixed = any & ~all;
        if (w + 1 == words && nz % 64 != 0)
            mixed &= ((U64)1 << (nz % 64)) - 1;
        while (mixed)
        {
            S32 b = __builtin_ctzll(mixed);
            mixed &= mixed - 1;
            U32 mask = 0;
            for (S32 v = 0; v < 8; v++)
                mask |= (U32)((corner[v][w] >> b) & 1) << v;
            slab.cubes.push_back(MixedCube{ (S32)i, (S32)j, (S32)(w * 64 + (size_t)b), (U8)mask });
            slab.numTriangles += (size_t)s_cube.numTriangles[mask];
        }
    }
}

// Pass 2: the mixed cubes of rows [i0, i1) of the slab, with their triangle count. Stops once the slabs together
// pass MeshSdfMaxTriangles, so that a wild function cannot fill memory with cubes.
void classifyRows(const Axis* axes, const InsideBits& inside, Slab& slab, S64 i0, S64 i1, std::atomic<size_t>& total)
{
    size_t nz = axes[2].lo.size();
    size_t words = (nz + 63) / 64;
    std::vector<U64> corner[8];
    for (auto& c : corner)
        c.resize(words);
    for (S64 i = i0; i < i1; i++)
    {
        size_t before = slab.numTriangles;
        for (size_t j = 0; j < axes[1].lo.size(); j++)
        {
            rowCorners(axes, inside, i, j, corner);
            addMixedCubes(corner, nz, i, j, slab);
        }
        if (total.fetch_add(slab.numTriangles - before) + slab.numTriangles - before > (size_t)MeshSdfMaxTriangles)
            return;
    }
}

// [SECTION] Pass 3: crossings and triangles

// Open addressing from an edge (its lower grid point and direction) to the vertex of its crossing.
class EdgeTable
{
public:
    EdgeTable(void) { resize(1024); }

    // The vertex stored for key, or -1 after making room for it at *slot.
    S32 find(U64 key, S32*& slot)
    {
        if ((m_count + 1) * 2 > m_entries.size())
            resize(m_entries.size() * 2);
        size_t mask = m_entries.size() - 1;
        for (size_t h = hash(key) & mask;; h = (h + 1) & mask)
        {
            Entry& e = m_entries[h];
            if (e.key == key)
                return e.vertex;
            if (e.key == Empty)
            {
                e.key = key;
                e.vertex = -1;
                m_used.push_back((U32)h);
                m_count++;
                slot = &e.vertex;
                return -1;
            }
        }
    }

    void clear(void)
    {
        for (U32 h : m_used)
            m_entries[h].key = Empty;
        m_used.clear();
        m_count = 0;
    }

private:
    static constexpr U64 Empty = ~(U64)0;
    static size_t hash(U64 k) { return (size_t)((k * 0x9E3779B97F4A7C15ull) >> 20); }

    struct Entry
    {
        U64     key = Empty;
        S32     vertex = -1;
    };

    void resize(size_t capacity)
    {
        std::vector<Entry> old(capacity);
        old.swap(m_entries);
        m_used.clear();
        m_count = 0;
        S32* slot = nullptr;
        for (const Entry& e : old)
            if (e.key != Empty)
            {
                find(e.key, slot);
                *slot = e.vertex;
            }
    }

    std::vector<Entry>  m_entries;
    std::vector<U32>    m_used;
    size_t              m_count = 0;
};

template <class E> class SlabEmitter
{
public:
    SlabEmitter(const E& eval, const Axis* axes) : m_eval(eval), m_axes(axes) {}

    // The crossings of the slab's mixed cubes and the corners of their triangles.
    void emit(Slab& slab)
    {
        m_vertices = &slab.vertices;
        m_corners = &slab.corners;
        m_corners->reserve(slab.numTriangles * 3);
        m_vertices->reserve(slab.numTriangles / 2 + 64);     // a closed surface has about half as many vertices as triangles
        S32 row = -1;
        for (const MixedCube& c : slab.cubes)
        {
            if (c.i != row)
            {
                // Edges in the upper x plane of the last row are edges in the lower plane of this one.
                bool shared = row >= 0 && c.i == row + 1 && m_axes[0].hi[(size_t)row] == m_axes[0].lo[(size_t)c.i];
                if (shared)
                    std::swap(m_edges[0], m_edges[1]);
                else
                    m_edges[0].clear();
                m_edges[1].clear();
                row = c.i;
            }
            cube(c);
            if (m_pending.size() >= FlushEdges)
                flush();
        }
        flush();
        FW_ASSERT(slab.corners.size() == slab.numTriangles * 3 && "triangle count of a slab changed between passes");
    }

private:
    static const size_t FlushEdges = 512;

    struct PendingEdge
    {
        Vec3f   in, out;
        S32     vertex;
    };

    void cube(const MixedCube& c)
    {
        const Axis* a = m_axes;
        S32 xi[2] = { a[0].lo[(size_t)c.i], a[0].hi[(size_t)c.i] };
        S32 yi[2] = { a[1].lo[(size_t)c.j], a[1].hi[(size_t)c.j] };
        S32 zi[2] = { a[2].lo[(size_t)c.k], a[2].hi[(size_t)c.k] };
        U64 nz = a[2].coords.size();

        // Tetrahedra share cube edges and diagonals, and neighbouring cubes share edges between the same grid points:
        // the crossing depends on the two points only, so each is bisected once.
        S32 vertex[19];
        for (U32 edges = s_cube.crossing[c.inside]; edges; edges &= edges - 1)
        {
            S32 e = __builtin_ctz(edges);
            const S32* from = s_cornerOffset[s_cube.edgeFrom[e]];
            U64 key = (((U64)yi[from[1]] * nz + (U64)zi[from[2]]) << 3) | s_cube.edgeDir[e];
            S32* slot = nullptr;
            S32 v = m_edges[from[0]].find(key, slot);
            if (v < 0)
            {
                v = (S32)m_vertices->size();
                m_vertices->emplace_back();
                *slot = v;
                S32 p = s_cube.edgeFrom[e], q = s_cube.edgeTo[e];
                if (!((c.inside >> p) & 1))
                    std::swap(p, q);
                auto corner = [&](S32 k) {
                    const S32* o = s_cornerOffset[k];
                    return Vec3f(a[0].coords[(size_t)xi[o[0]]], a[1].coords[(size_t)yi[o[1]]], a[2].coords[(size_t)zi[o[2]]]);
                };
                m_pending.push_back(PendingEdge{ corner(p), corner(q), v });
            }
            vertex[e] = v;
        }
        U32 mask = c.inside;
        for (S32 t = 0; t < s_cube.numTriangles[mask]; t++)
            for (S32 k = 0; k < 3; k++)
                m_corners->push_back(vertex[s_cube.triangles[mask][t][k]]);
    }

    // Bisects the pending edges a batch of lanes at a time and takes their normals.
    void flush(void)
    {
        for (size_t first = 0; first < m_pending.size(); first += NumLanes)
        {
            S32 n = (S32)std::min<size_t>(NumLanes, m_pending.size() - first);
            Lanes x, step;
            for (S32 l = 0; l < n; l++)
            {
                const PendingEdge& e = m_pending[first + (size_t)l];
                Vec3f d = e.out - e.in;
                x.set(l, e.in);
                step.set(l, d);
            }
            bisectLanes(x, step, n);
            normalLanes(x, n, &m_pending[first]);
        }
        m_pending.clear();
    }

    void bisectLanes(Lanes& x, Lanes& step, S32 n) { m_eval.bisect(x, step, n); }

    void normalLanes(const Lanes& x, S32 n, const PendingEdge* edges)
    {
        F32 px[NumLanes * 6], py[NumLanes * 6], pz[NumLanes * 6], value[NumLanes * 6];
        for (S32 l = 0; l < n; l++)
        {
            Vec3f s[6];
            normalSamples(x.get(l), s);
            for (S32 k = 0; k < 6; k++)
            {
                px[l * 6 + k] = s[k].x;
                py[l * 6 + k] = s[k].y;
                pz[l * 6 + k] = s[k].z;
            }
        }
        m_eval.many(px, py, pz, value, n * 6);
        for (S32 l = 0; l < n; l++)
        {
            SlabVertex& v = (*m_vertices)[(size_t)edges[l].vertex];
            v.point = x.get(l);
            v.normal = normalFromSamples(value + l * 6);
        }
    }

    const E&                    m_eval;
    const Axis*                 m_axes;
    // Crossings whose lower point lies on the row's lower x plane ([0]) or its upper one ([1]); the latter are the next
    // row's lower-plane edges when the rows share that plane.
    EdgeTable                   m_edges[2];
    std::vector<PendingEdge>    m_pending;      // new crossings not bisected yet
    std::vector<SlabVertex>*    m_vertices      = nullptr;
    std::vector<S32>*           m_corners       = nullptr;
};

// [SECTION] Writing the surface

// Walks the triangles' corners of the slabs in order, giving one field of each corner's vertex: the result arrays
// are built from it in one pass, without first being filled with zeros.
template <Vec3f SlabVertex::*Field> class CornerIterator
{
public:
    typedef std::random_access_iterator_tag iterator_category;
    typedef Vec3f                           value_type;
    typedef std::ptrdiff_t                  difference_type;
    typedef const Vec3f*                    pointer;
    typedef const Vec3f&                    reference;

    CornerIterator(const Slab* slab, const Slab* end, size_t index) : m_slab(slab), m_end(end), m_index(index)
    {
        enter();
        skipEmpty();
    }

    const Vec3f&    operator*(void) const                       { return m_slab->vertices[(size_t)m_slab->corners[m_local]].*Field; }
    CornerIterator& operator++(void)                            { m_index++; m_local++; skipEmpty(); return *this; }
    CornerIterator& operator+=(difference_type n)               { FW_ASSERT(n >= 0); for (; n > 0; n--) ++*this; return *this; }
    CornerIterator& operator--(void)
    {
        m_index--;
        while (m_local == 0)
            m_local = m_size = (--m_slab)->corners.size();
        m_local--;
        return *this;
    }
    bool            operator==(const CornerIterator& o) const   { return m_index == o.m_index; }
    bool            operator!=(const CornerIterator& o) const   { return m_index != o.m_index; }
    difference_type operator-(const CornerIterator& o) const    { return (difference_type)m_index - (difference_type)o.m_index; }

private:
    // Waits until the current slab is meshed.
    void enter(void)
    {
        m_size = (m_slab != m_end) ? cornersOf(*m_slab).size() : 0;
    }

    void skipEmpty(void)
    {
        while (m_slab != m_end && m_local == m_size)
        {
            m_slab++;
            m_local = 0;
            enter();
        }
    }

    // The slab's corners once it is meshed.
    static const std::vector<S32>& cornersOf(const Slab& slab)
    {
        S32 state;
        while ((state = slab.state.load(std::memory_order_acquire)) == Slab::Pending)
            std::this_thread::yield();
        if (state == Slab::Failed)
            throw SlabFailed();
        return slab.corners;
    }

    const Slab*     m_slab;
    const Slab*     m_end;
    size_t          m_index;        // over all slabs
    size_t          m_local = 0;    // in the current slab
    size_t          m_size = 0;     // the current slab's corners
};

// The faces: triangle t is (3 t, 3 t + 1, 3 t + 2).
class FaceIterator
{
public:
    typedef std::random_access_iterator_tag iterator_category;
    typedef Vec3i                           value_type;
    typedef std::ptrdiff_t                  difference_type;
    typedef const Vec3i*                    pointer;
    typedef Vec3i                           reference;

    explicit FaceIterator(size_t t) : m_t(t) {}
    Vec3i           operator*(void) const                       { S32 m = (S32)(m_t * 3); return Vec3i(m, m + 1, m + 2); }
    FaceIterator&   operator++(void)                            { m_t++; return *this; }
    FaceIterator&   operator--(void)                            { m_t--; return *this; }
    FaceIterator&   operator+=(difference_type n)               { m_t += (size_t)n; return *this; }
    bool            operator==(const FaceIterator& o) const     { return m_t == o.m_t; }
    bool            operator!=(const FaceIterator& o) const     { return m_t != o.m_t; }
    difference_type operator-(const FaceIterator& o) const      { return (difference_type)m_t - (difference_type)o.m_t; }

private:
    size_t          m_t;
};

// [SECTION] The passes in order

// The cubes are independent: slabs of x meshed on several threads and joined in order give the same surface.
std::vector<Slab> makeSlabs(S64 numCubesX, S32 threads)
{
    S64 numSlabs = (threads <= 1) ? 1 : std::min<S64>(numCubesX, (S64)threads * 3);
    std::vector<Slab> slabs((size_t)numSlabs);
    for (S64 s = 0; s < numSlabs; s++)
    {
        slabs[(size_t)s].i0 = numCubesX * s / numSlabs;
        slabs[(size_t)s].i1 = numCubesX * (s + 1) / numSlabs;
    }
    return slabs;
}

// Passes 1 and 2: the function on every distinct grid point, a plane of x at a time, kept as inside bits only; then
// the cubes between the planes are classified into the slabs. Both go a chunk of rows at a time, so that a function
// that changes sign everywhere stops at the triangle cap after a chunk instead of evaluating the whole grid.
template <class E> void findMixedCubes(const E& eval, const Axis* axes, S32 threads, std::vector<Slab>& slabs,
                                       std::atomic<size_t>& totalTriangles, FirstError& error)
{
    size_t ny = axes[1].coords.size(), nz = axes[2].coords.size();
    S64 numCubesX = (S64)axes[0].lo.size();
    S64 numSlabs = (S64)slabs.size();
    InsideBits inside;
    inside.ny = ny;
    inside.nz = nz;
    inside.words = (nz + 63) / 64;
    // The chunks start small and double, up to about 16 million cubes or 16 MB of inside bits (a thin z axis spends a
    // word on a few points), whichever comes first.
    S64 rowCubes = (S64)axes[1].lo.size() * (S64)axes[2].lo.size();
    S64 planeWords = (S64)(ny * inside.words);
    S64 maxRowsPerChunk = std::max<S64>(1, std::min((S64(1) << 24) / rowCubes, (S64(1) << 21) / planeWords));
    S64 rowsPerChunk = std::min(maxRowsPerChunk, std::max<S64>(1, (S64(1) << 16) / rowCubes));
    S64 planesDone = 0;
    for (S64 r0 = 0, r1 = 0; r0 < numCubesX && !error.failed() && totalTriangles.load() <= (size_t)MeshSdfMaxTriangles; r0 = r1)
    {
        r1 = std::min(numCubesX, r0 + rowsPerChunk);
        rowsPerChunk = std::min(rowsPerChunk * 2, maxRowsPerChunk);
        S64 planes = (S64)axes[0].hi[(size_t)r1 - 1] + 1;
        inside.moveTo((size_t)axes[0].lo[(size_t)r0], (size_t)planes);
        S64 from = std::max(planesDone, (S64)inside.base);
        runSlabWork(planes - from, threads, [&](S64 p) {
            if (!error.failed())
                error.guard([&] { evaluatePlane(eval, axes, (size_t)(from + p), inside); });
        });
        planesDone = planes;
        if (error.failed())
            return;
        runSlabWork(numSlabs, threads, [&](S64 s) {
            Slab& slab = slabs[(size_t)s];
            S64 i0 = std::max(slab.i0, r0), i1 = std::min(slab.i1, r1);
            if (i0 < i1)
                error.guard([&] { classifyRows(axes, inside, slab, i0, i1, totalTriangles); });
        });
    }
}

// The storage of the arrays for numTriangles triangles, taken on the calling thread so that it comes from (and goes
// back to) the caller's heap; false, with the thread's error set, when it cannot be had.
bool reserveSurface(Surface& surf, size_t numTriangles)
{
    try
    {
        surf.positions.reserve(numTriangles * 3);
        surf.normals.reserve(numTriangles * 3);
        surf.texCoords.reserve(numTriangles * 3);
        surf.faces.reserve(numTriangles);
    }
    catch (const std::exception&)
    {
        setError("meshSdf: expected memory for %llu triangles, got an allocation failure", (unsigned long long)numTriangles);
        return false;
    }
    return true;
}

// Pass 3, the slabs' crossings, and the writers of the arrays after them: each array is written once, by a thread of
// its own, from the slabs in order. A writer that reaches a slab still being meshed waits for it, so the writing
// overlaps the meshing of the last slabs. Writers are handed out only after every slab is, so each slab a writer waits
// for is being meshed.
template <class E> void emitSurface(const E& eval, const Axis* axes, S32 threads, std::vector<Slab>& slabs,
                                    size_t numTriangles, Surface& surf, FirstError& error)
{
    S64 numSlabs = (S64)slabs.size();
    const Slab* first = slabs.data();
    const Slab* end = slabs.data() + slabs.size();
    runSlabWork(numSlabs + 4, threads, [&](S64 piece) {
        if (piece < numSlabs)
        {
            Slab& slab = slabs[(size_t)piece];
            if (!error.failed())
                error.guard([&] { SlabEmitter<E>(eval, axes).emit(slab); });
            slab.state.store(error.failed() ? Slab::Failed : Slab::Meshed, std::memory_order_release);
            return;
        }
        try
        {
            switch (piece - numSlabs)
            {
            case 0:     surf.positions.assign(CornerIterator<&SlabVertex::point>(first, end, 0), CornerIterator<&SlabVertex::point>(end, end, numTriangles * 3)); break;
            case 1:     surf.normals.assign(CornerIterator<&SlabVertex::normal>(first, end, 0), CornerIterator<&SlabVertex::normal>(end, end, numTriangles * 3)); break;
            case 2:     surf.texCoords.resize(numTriangles * 3); break;
            default:    surf.faces.assign(FaceIterator(0), FaceIterator(numTriangles)); break;
            }
        }
        catch (const SlabFailed&)
        {
            // The error is already kept; the surface is dropped.
        }
    });
}

// Classifying finds the cubes that emit and how much, so that emitting writes straight into the result.
template <class E> Surface meshWith(const E& eval, const Axis* axes, S32 threads)
{
    FirstError error;
    std::vector<Slab> slabs = makeSlabs((S64)axes[0].lo.size(), threads);
    std::atomic<size_t> totalTriangles(0);
    findMixedCubes(eval, axes, threads, slabs, totalTriangles, error);
    if (error.failed())
    {
        setError("meshSdf: the distance function failed: %s", error.text().c_str());
        return Surface();
    }
    size_t numTriangles = 0;
    for (const Slab& s : slabs)
        numTriangles += s.numTriangles;
    if (totalTriangles.load() > (size_t)MeshSdfMaxTriangles)
    {
        setError("meshSdf: expected at most %lld triangles, got more", (long long)MeshSdfMaxTriangles);
        return Surface();
    }

    Surface surf;
    if (!reserveSurface(surf, numTriangles))
        return Surface();
    emitSurface(eval, axes, threads, slabs, numTriangles, surf, error);
    if (error.failed())
    {
        setError("meshSdf: the distance function failed: %s", error.text().c_str());
        return Surface();
    }
    return surf;
}

} // namespace

// [SECTION] Public functions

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
        if (!(count <= (F32)MeshSdfMaxAxisCubes))
        {
            setError("meshSdf: expected at most %lld cubes along each axis, got %g along %c (cell size %g)",
                (long long)MeshSdfMaxAxisCubes, (double)count, "xyz"[a], (double)cellSize);
            return Surface();
        }
        n[a] = (S64)count;
    }
    // Each factor is at most 2^20, so the product cannot overflow.
    if (n[0] * n[1] * n[2] > MeshSdfMaxCubes)
    {
        setError("meshSdf: expected at most %lld cubes, got %lld x %lld x %lld",
            (long long)MeshSdfMaxCubes, (long long)n[0], (long long)n[1], (long long)n[2]);
        return Surface();
    }

    Axis axes[3];
    for (S32 a = 0; a < 3; a++)
        axes[a].init(n[a], lo[a], cellSize);

    // The library's own sphere and torus are evaluated inline; any other function through its call.
    S32 threads = (numThreads <= 0) ? platform::getNumUsableProcessors() : numThreads;
    if (const SphereSdf* sphere = sdf.target<SphereSdf>())
        return meshWith(ShapeEval<SphereSdf>{ *sphere }, axes, threads);
    if (const TorusSdf* torus = sdf.target<TorusSdf>())
        return meshWith(ShapeEval<TorusSdf>{ *torus }, axes, threads);
    if (F32 (* const* function)(const Vec3f&) = sdf.target<F32 (*)(const Vec3f&)>())
        return meshWith(CallEval<F32 (*)(const Vec3f&)>{ *function }, axes, threads);
    return meshWith(CallEval<SdfFunction>{ sdf }, axes, threads);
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
    Vec3f samples[6];
    normalSamples(p, samples);
    F32 values[6];
    for (S32 k = 0; k < 6; k++)
        values[k] = sdf(samples[k]);
    return normalFromSamples(values);
}

} // namespace FW
