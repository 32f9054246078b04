// geometry/traversal/BvhLaneTest.hpp: the lane test of a leaf block or packed leaf in AVX and portable form, inline for the walks.
#pragma once

#include "geometry/Bvh.hpp"

#include <immintrin.h>

namespace FW
{

namespace lanetest
{

// [SECTION] Portable lanes
// [SECTION] AVX lanes, 4 or 8 wide
// [SECTION] The lane tests as types

// [SECTION] Portable lanes

// The test of count lanes (1 to 8), array a of the leaf at p[a x count], lane k at +k; a leaf block is the case
// count = 8. Every lane in the order of operations both forms share:
//   Oz = ((m20 ox + m21 oy) + m22 oz) + Tz, Dz = (m20 dx + m21 dy) + m22 dz, t = -Oz / Dz,
//   u = t ((m00 dx + m01 dy) + m02 dz) + (((m00 ox + m01 oy) + m02 oz) + Tx), v likewise with row 1.
// Returns the mask of lanes that hit; t, u, v are written for the first count lanes.
inline U32 packedTestPortable(const F32* p, S32 c, const Vec3f& o, const Vec3f& d, F32 tBest, F32* t, F32* u, F32* v)
{
    typedef BvhLeafBlock B;
    U32 mask = 0;
    for (S32 k = 0; k < c; k++)
    {
        auto m = [&](int a) { return p[a * c + k]; };
        F32 oz = ((m(B::M20) * o.x + m(B::M21) * o.y) + m(B::M22) * o.z) + m(B::OffsetZ);
        F32 dz = (m(B::M20) * d.x + m(B::M21) * d.y) + m(B::M22) * d.z;
        F32 tk = -oz / dz;
        F32 ox = ((m(B::M00) * o.x + m(B::M01) * o.y) + m(B::M02) * o.z) + m(B::OffsetX);
        F32 dx = (m(B::M00) * d.x + m(B::M01) * d.y) + m(B::M02) * d.z;
        F32 oy = ((m(B::M10) * o.x + m(B::M11) * o.y) + m(B::M12) * o.z) + m(B::OffsetY);
        F32 dy = (m(B::M10) * d.x + m(B::M11) * d.y) + m(B::M12) * d.z;
        F32 uk = tk * dx + ox;
        F32 vk = tk * dy + oy;
        t[k] = tk;
        u[k] = uk;
        v[k] = vk;
        bool hit = (tk > 0.0f) & (tk < tBest) & (uk >= 0.0f) & (vk >= 0.0f) & (uk + vk < 1.0f);
        mask |= (U32)hit << k;
    }
    return mask;
}

// The eight lanes of a leaf block; t, u, v are written for all of them.
inline U32 laneTestPortable(const BvhLeafBlock& b, const Vec3f& o, const Vec3f& d, F32 tBest, F32* t, F32* u, F32* v)
{
    return packedTestPortable(b.v[0], 8, o, d, tBest, t, u, v);
}

// The closest of the hit lanes in mask (ties: the lowest even lane, else the lowest odd lane). Repeated lanes copy
// lane 0, so preferring even lanes keeps them from ever winning over it.
inline S32 closestLane(U32 mask, const F32* ts, F32 tBest)
{
    F32 best = tBest;
    for (U32 m = mask; m; m &= m - 1)
        best = min(best, ts[__builtin_ctz(m)]);
    U32 ties = 0;
    for (U32 m = mask; m; m &= m - 1)
        if (ts[__builtin_ctz(m)] == best)
            ties |= 1u << __builtin_ctz(m);
    U32 even = ties & 0x55u;
    return __builtin_ctz(even ? even : ties);
}

// The closestLane pick of a lane test's results: writes the lane's t, u, v and returns it; -1 when mask is empty.
inline S32 pickClosest(U32 mask, const F32* ts, const F32* us, const F32* vs, F32 tBest, F32& t, F32& u, F32& v)
{
    if (!mask)
        return -1;
    S32 lane = closestLane(mask, ts, tBest);
    t = ts[lane];
    u = us[lane];
    v = vs[lane];
    return lane;
}

// intersectLeafClosest with the lane test Lanes.
template <class Lanes>
inline S32 leafClosestWith(const BvhLeafBlock& block, const Vec3f& origin, const Vec3f& dir, F32 tBest, F32& t, F32& u, F32& v)
{
    F32 ts[8], us[8], vs[8];
    return pickClosest(Lanes::test(block, origin, dir, tBest, ts, us, vs), ts, us, vs, tBest, t, u, v);
}

// intersectLeafAny with the lane test Lanes.
template <class Lanes>
inline bool leafAnyWith(const BvhLeafBlock& block, const Vec3f& origin, const Vec3f& dir, F32 tMax)
{
    F32 ts[8], us[8], vs[8];
    return Lanes::test(block, origin, dir, tMax, ts, us, vs) != 0;
}

// The same tests on a packed leaf of a walk image (see BvhWalkImage.hpp).
inline S32 packedClosestPortable(const F32* p, S32 c, const Vec3f& o, const Vec3f& d, F32 tBest, F32& t, F32& u, F32& v)
{
    F32 ts[8], us[8], vs[8];
    return pickClosest(packedTestPortable(p, c, o, d, tBest, ts, us, vs), ts, us, vs, tBest, t, u, v);
}

inline bool packedAnyPortable(const F32* p, S32 c, const Vec3f& o, const Vec3f& d, F32 tMax)
{
    F32 ts[8], us[8], vs[8];
    return packedTestPortable(p, c, o, d, tMax, ts, us, vs) != 0;
}

#if defined(__x86_64__) || defined(__i386__)

// [SECTION] AVX lanes, 4 or 8 wide

// The vector of W lanes and the operations the lane test takes from it, so that one body serves both widths:
// 4 lanes for leaves of up to 4 triangles, 8 for larger leaves and leaf blocks.
template <int W> struct Simd;

template <> struct Simd<8>
{
    typedef __m256 V;
    __attribute__((target("avx"))) static V set1   (F32 x)         { return _mm256_set1_ps(x); }
    __attribute__((target("avx"))) static V zero   (void)          { return _mm256_setzero_ps(); }
    __attribute__((target("avx"))) static V load   (const F32* p)  { return _mm256_loadu_ps(p); }
    __attribute__((target("avx"))) static void store(F32* p, V a)  { _mm256_store_ps(p, a); }
    __attribute__((target("avx"))) static void storeu(F32* p, V a) { _mm256_storeu_ps(p, a); }
    __attribute__((target("avx"))) static V add    (V a, V b)      { return _mm256_add_ps(a, b); }
    __attribute__((target("avx"))) static V mul    (V a, V b)      { return _mm256_mul_ps(a, b); }
    __attribute__((target("avx"))) static V div    (V a, V b)      { return _mm256_div_ps(a, b); }
    __attribute__((target("avx"))) static V andv   (V a, V b)      { return _mm256_and_ps(a, b); }
    __attribute__((target("avx"))) static V xorv   (V a, V b)      { return _mm256_xor_ps(a, b); }
    __attribute__((target("avx"))) static V blend  (V a, V b, V m) { return _mm256_blendv_ps(a, b, m); }
    __attribute__((target("avx"))) static V gt     (V a, V b)      { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }
    __attribute__((target("avx"))) static V lt     (V a, V b)      { return _mm256_cmp_ps(a, b, _CMP_LT_OQ); }
    __attribute__((target("avx"))) static V ge     (V a, V b)      { return _mm256_cmp_ps(a, b, _CMP_GE_OQ); }
    __attribute__((target("avx"))) static V eq     (V a, V b)      { return _mm256_cmp_ps(a, b, _CMP_EQ_OQ); }
    __attribute__((target("avx"))) static U32 bits (V a)           { return (U32)_mm256_movemask_ps(a); }
    // The smallest lane in every lane: halves, then pairs, then neighbours.
    __attribute__((target("avx"))) static V allMin (V a)
    {
        V m = _mm256_min_ps(a, _mm256_permute2f128_ps(a, a, 1));
        m = _mm256_min_ps(m, _mm256_shuffle_ps(m, m, _MM_SHUFFLE(1, 0, 3, 2)));
        return _mm256_min_ps(m, _mm256_shuffle_ps(m, m, _MM_SHUFFLE(2, 3, 0, 1)));
    }
};

template <> struct Simd<4>
{
    typedef __m128 V;
    __attribute__((target("avx"))) static V set1   (F32 x)         { return _mm_set1_ps(x); }
    __attribute__((target("avx"))) static V zero   (void)          { return _mm_setzero_ps(); }
    __attribute__((target("avx"))) static V load   (const F32* p)  { return _mm_loadu_ps(p); }
    __attribute__((target("avx"))) static void store(F32* p, V a)  { _mm_store_ps(p, a); }
    __attribute__((target("avx"))) static void storeu(F32* p, V a) { _mm_storeu_ps(p, a); }
    __attribute__((target("avx"))) static V add    (V a, V b)      { return _mm_add_ps(a, b); }
    __attribute__((target("avx"))) static V mul    (V a, V b)      { return _mm_mul_ps(a, b); }
    __attribute__((target("avx"))) static V div    (V a, V b)      { return _mm_div_ps(a, b); }
    __attribute__((target("avx"))) static V andv   (V a, V b)      { return _mm_and_ps(a, b); }
    __attribute__((target("avx"))) static V xorv   (V a, V b)      { return _mm_xor_ps(a, b); }
    __attribute__((target("avx"))) static V blend  (V a, V b, V m) { return _mm_blendv_ps(a, b, m); }
    __attribute__((target("avx"))) static V gt     (V a, V b)      { return _mm_cmpgt_ps(a, b); }
    __attribute__((target("avx"))) static V lt     (V a, V b)      { return _mm_cmplt_ps(a, b); }
    __attribute__((target("avx"))) static V ge     (V a, V b)      { return _mm_cmpge_ps(a, b); }
    __attribute__((target("avx"))) static V eq     (V a, V b)      { return _mm_cmpeq_ps(a, b); }
    __attribute__((target("avx"))) static U32 bits (V a)           { return (U32)_mm_movemask_ps(a); }
    // The smallest lane in every lane: pairs, then neighbours.
    __attribute__((target("avx"))) static V allMin (V a)
    {
        V m = _mm_min_ps(a, _mm_shuffle_ps(a, a, _MM_SHUFFLE(1, 0, 3, 2)));
        return _mm_min_ps(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(2, 3, 0, 1)));
    }
};

// W lanes' t, u, v and the hit mask (all ones in a hit lane), kept in registers.
template <int W>
struct SimdLanesResult
{
    typename Simd<W>::V t, u, v, hit;
};

// All ones in the first c lanes of a load from LaneMasks + 8 - c, zeros after them.
alignas(64) inline constexpr S32 LaneMasks[16] = { -1, -1, -1, -1, -1, -1, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0 };

// The ray in every lane.
template <int W>
struct SimdRay
{
    typename Simd<W>::V ox, oy, oz, dx, dy, dz;
};

// Row r of the leaves' transforms (array a at p[a x stride]) applied to the origin plus the offset, and to the
// direction, in the order every form keeps: ((m_r0 x + m_r1 y) + m_r2 z).
template <int W>
__attribute__((target("avx"))) inline void rowAvx(const F32* p, S32 stride, int r, const SimdRay<W>& ray, typename Simd<W>::V& O, typename Simd<W>::V& D)
{
    typedef BvhLeafBlock B;
    typedef Simd<W> S;
    typename S::V m0 = S::load(p + (B::M00 + r) * stride), m1 = S::load(p + (B::M01 + r) * stride), m2 = S::load(p + (B::M02 + r) * stride);
    O = S::add(S::add(S::add(S::mul(m0, ray.ox), S::mul(m1, ray.oy)), S::mul(m2, ray.oz)), S::load(p + (B::OffsetX + r) * stride));
    D = S::add(S::add(S::mul(m0, ray.dx), S::mul(m1, ray.dy)), S::mul(m2, ray.dz));
}
static_assert(BvhLeafBlock::M10 == BvhLeafBlock::M00 + 1 && BvhLeafBlock::M20 == BvhLeafBlock::M00 + 2 &&
              BvhLeafBlock::M11 == BvhLeafBlock::M01 + 1 && BvhLeafBlock::M21 == BvhLeafBlock::M01 + 2 &&
              BvhLeafBlock::M12 == BvhLeafBlock::M02 + 1 && BvhLeafBlock::M22 == BvhLeafBlock::M02 + 2 &&
              BvhLeafBlock::OffsetY == BvhLeafBlock::OffsetX + 1 && BvhLeafBlock::OffsetZ == BvhLeafBlock::OffsetX + 2,
              "rowAvx expects row r's arrays r places after row 0's");

// packedTestPortable on W lanes at once, with the same operations in the same order: array a at p[a x stride].
// Unless Full, the hit mask is cleared past lane c (the loads there read the room a packed leaf leaves past its
// last array).
template <int W, bool Full>
__attribute__((target("avx"))) inline SimdLanesResult<W> lanesAvx(const F32* p, S32 stride, S32 c, const Vec3f& o, const Vec3f& d, F32 tBest)
{
    typedef Simd<W> S;
    typedef typename S::V V;
    const SimdRay<W> ray{ S::set1(o.x), S::set1(o.y), S::set1(o.z), S::set1(d.x), S::set1(d.y), S::set1(d.z) };
    const V zero = S::zero(), one = S::set1(1.0f), sign = S::set1(-0.0f);
    V Ox, Dx, Oy, Dy, Oz, Dz;
    rowAvx<W>(p, stride, 2, ray, Oz, Dz);
    V tt = S::div(S::xorv(Oz, sign), Dz);
    rowAvx<W>(p, stride, 0, ray, Ox, Dx);
    rowAvx<W>(p, stride, 1, ray, Oy, Dy);
    V uu = S::add(S::mul(tt, Dx), Ox);
    V vv = S::add(S::mul(tt, Dy), Oy);

    V hit = S::andv(S::gt(tt, zero), S::lt(tt, S::set1(tBest)));
    hit = S::andv(hit, S::ge(uu, zero));
    hit = S::andv(hit, S::ge(vv, zero));
    hit = S::andv(hit, S::lt(S::add(uu, vv), one));
    if constexpr (!Full)
        hit = S::andv(hit, S::load((const F32*)LaneMasks + 8 - c));
    return SimdLanesResult<W>{ tt, uu, vv, hit };
}

// closestLane in registers: the smallest t of the hit lanes (the others count as +infinity, and a hit lane's t is
// below tBest), the lanes that equal it, then the same even-first pick. Returns -1 when no lane hits.
template <int W>
__attribute__((target("avx"))) inline S32 closestAvx(const SimdLanesResult<W>& r, F32& t, F32& u, F32& v)
{
    typedef Simd<W> S;
    U32 mask = S::bits(r.hit);
    if (!mask)
        return -1;
    typename S::V ts = S::blend(S::set1(__builtin_inff()), r.t, r.hit);
    U32 ties = S::bits(S::eq(ts, S::allMin(ts))) & mask;
    U32 even = ties & 0x55u;
    S32 lane = __builtin_ctz(even ? even : ties);
    alignas(32) F32 tu[3][W];
    S::store(tu[0], r.t);
    S::store(tu[1], r.u);
    S::store(tu[2], r.v);
    t = tu[0][lane];
    u = tu[1][lane];
    v = tu[2][lane];
    return lane;
}

// laneTestPortable in one 8-wide pass; t, u, v are written only when a lane hits.
__attribute__((target("avx"))) inline U32 laneTestAvx(const BvhLeafBlock& b, const Vec3f& o, const Vec3f& d, F32 tBest, F32* t, F32* u, F32* v)
{
    SimdLanesResult<8> r = lanesAvx<8, true>(b.v[0], 8, 8, o, d, tBest);
    U32 mask = Simd<8>::bits(r.hit);
    if (mask)
    {
        Simd<8>::storeu(t, r.t);
        Simd<8>::storeu(u, r.u);
        Simd<8>::storeu(v, r.v);
    }
    return mask;
}

// packedClosestPortable in one pass, 4 lanes wide for leaves of up to 4 triangles and 8 above.
__attribute__((target("avx"))) inline S32 packedClosestAvx(const F32* p, S32 c, const Vec3f& o, const Vec3f& d, F32 tBest, F32& t, F32& u, F32& v)
{
    if (c <= 4)
        return closestAvx<4>(lanesAvx<4, false>(p, c, c, o, d, tBest), t, u, v);
    return closestAvx<8>(lanesAvx<8, false>(p, c, c, o, d, tBest), t, u, v);
}

__attribute__((target("avx"))) inline bool packedAnyAvx(const F32* p, S32 c, const Vec3f& o, const Vec3f& d, F32 tMax)
{
    if (c <= 4)
        return Simd<4>::bits(lanesAvx<4, false>(p, c, c, o, d, tMax).hit) != 0;
    return Simd<8>::bits(lanesAvx<8, false>(p, c, c, o, d, tMax).hit) != 0;
}

inline bool cpuHasAvx(void) { return __builtin_cpu_supports("avx"); }
#else
inline U32 laneTestAvx(const BvhLeafBlock& b, const Vec3f& o, const Vec3f& d, F32 tBest, F32* t, F32* u, F32* v) { return laneTestPortable(b, o, d, tBest, t, u, v); }
inline S32 packedClosestAvx(const F32* p, S32 c, const Vec3f& o, const Vec3f& d, F32 tBest, F32& t, F32& u, F32& v) { return packedClosestPortable(p, c, o, d, tBest, t, u, v); }
inline bool packedAnyAvx(const F32* p, S32 c, const Vec3f& o, const Vec3f& d, F32 tMax) { return packedAnyPortable(p, c, o, d, tMax); }
inline bool cpuHasAvx(void) { return false; }
#endif

// [SECTION] The lane tests as types

// The lane tests as types, so that a walk can be compiled once for each.
struct PortableLanes
{
    static U32 test(const BvhLeafBlock& b, const Vec3f& o, const Vec3f& d, F32 tBest, F32* t, F32* u, F32* v) { return laneTestPortable(b, o, d, tBest, t, u, v); }
    static S32 closestPacked(const F32* p, S32 c, const Vec3f& o, const Vec3f& d, F32 tBest, F32& t, F32& u, F32& v) { return packedClosestPortable(p, c, o, d, tBest, t, u, v); }
    static bool anyPacked(const F32* p, S32 c, const Vec3f& o, const Vec3f& d, F32 tMax) { return packedAnyPortable(p, c, o, d, tMax); }
};

struct AvxLanes
{
    __attribute__((target("avx"))) static U32 test(const BvhLeafBlock& b, const Vec3f& o, const Vec3f& d, F32 tBest, F32* t, F32* u, F32* v) { return laneTestAvx(b, o, d, tBest, t, u, v); }
    __attribute__((target("avx"))) static S32 closestPacked(const F32* p, S32 c, const Vec3f& o, const Vec3f& d, F32 tBest, F32& t, F32& u, F32& v) { return packedClosestAvx(p, c, o, d, tBest, t, u, v); }
    __attribute__((target("avx"))) static bool anyPacked(const F32* p, S32 c, const Vec3f& o, const Vec3f& d, F32 tMax) { return packedAnyAvx(p, c, o, d, tMax); }
};

} // namespace lanetest

} // namespace FW
