// geometry/traversal/BvhLaneTest.hpp: the 8-wide lane test of a leaf block in AVX and portable form, inline for the walks.
#pragma once

#include "geometry/Bvh.hpp"

#include <immintrin.h>

namespace FW
{

namespace lanetest
{

// Every lane in the order of operations both forms share:
//   Oz = ((m20 ox + m21 oy) + m22 oz) + Tz, Dz = (m20 dx + m21 dy) + m22 dz, t = -Oz / Dz,
//   u = t ((m00 dx + m01 dy) + m02 dz) + (((m00 ox + m01 oy) + m02 oz) + Tx), v likewise with row 1.
// Returns the mask of lanes that hit; t, u, v are written for all eight lanes.
inline U32 laneTestPortable(const BvhLeafBlock& b, const Vec3f& o, const Vec3f& d, F32 tBest, F32* t, F32* u, F32* v)
{
    typedef BvhLeafBlock B;
    U32 mask = 0;
    for (int k = 0; k < 8; k++)
    {
        F32 oz = ((b.v[B::M20][k] * o.x + b.v[B::M21][k] * o.y) + b.v[B::M22][k] * o.z) + b.v[B::OffsetZ][k];
        F32 dz = (b.v[B::M20][k] * d.x + b.v[B::M21][k] * d.y) + b.v[B::M22][k] * d.z;
        F32 tk = -oz / dz;
        F32 ox = ((b.v[B::M00][k] * o.x + b.v[B::M01][k] * o.y) + b.v[B::M02][k] * o.z) + b.v[B::OffsetX][k];
        F32 dx = (b.v[B::M00][k] * d.x + b.v[B::M01][k] * d.y) + b.v[B::M02][k] * d.z;
        F32 oy = ((b.v[B::M10][k] * o.x + b.v[B::M11][k] * o.y) + b.v[B::M12][k] * o.z) + b.v[B::OffsetY][k];
        F32 dy = (b.v[B::M10][k] * d.x + b.v[B::M11][k] * d.y) + b.v[B::M12][k] * d.z;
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

#if defined(__x86_64__) || defined(__i386__)
// The eight lanes' t, u, v and the hit mask (all ones in a hit lane), kept in registers.
struct AvxLanesResult
{
    __m256 t, u, v, hit;
};

__attribute__((target("avx"))) inline AvxLanesResult laneTestAvxCore(const BvhLeafBlock& b, const Vec3f& o, const Vec3f& d, F32 tBest)
{
    typedef BvhLeafBlock B;
    const __m256 ox = _mm256_set1_ps(o.x), oy = _mm256_set1_ps(o.y), oz = _mm256_set1_ps(o.z);
    const __m256 dx = _mm256_set1_ps(d.x), dy = _mm256_set1_ps(d.y), dz = _mm256_set1_ps(d.z);
    const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f), sign = _mm256_set1_ps(-0.0f);

    __m256 m0 = _mm256_load_ps(b.v[B::M20]), m1 = _mm256_load_ps(b.v[B::M21]), m2 = _mm256_load_ps(b.v[B::M22]);
    __m256 Oz = _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(m0, ox), _mm256_mul_ps(m1, oy)), _mm256_mul_ps(m2, oz)), _mm256_load_ps(b.v[B::OffsetZ]));
    __m256 Dz = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(m0, dx), _mm256_mul_ps(m1, dy)), _mm256_mul_ps(m2, dz));
    __m256 tt = _mm256_div_ps(_mm256_xor_ps(Oz, sign), Dz);

    m0 = _mm256_load_ps(b.v[B::M00]); m1 = _mm256_load_ps(b.v[B::M01]); m2 = _mm256_load_ps(b.v[B::M02]);
    __m256 Ox = _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(m0, ox), _mm256_mul_ps(m1, oy)), _mm256_mul_ps(m2, oz)), _mm256_load_ps(b.v[B::OffsetX]));
    __m256 Dx = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(m0, dx), _mm256_mul_ps(m1, dy)), _mm256_mul_ps(m2, dz));
    m0 = _mm256_load_ps(b.v[B::M10]); m1 = _mm256_load_ps(b.v[B::M11]); m2 = _mm256_load_ps(b.v[B::M12]);
    __m256 Oy = _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(m0, ox), _mm256_mul_ps(m1, oy)), _mm256_mul_ps(m2, oz)), _mm256_load_ps(b.v[B::OffsetY]));
    __m256 Dy = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(m0, dx), _mm256_mul_ps(m1, dy)), _mm256_mul_ps(m2, dz));
    __m256 uu = _mm256_add_ps(_mm256_mul_ps(tt, Dx), Ox);
    __m256 vv = _mm256_add_ps(_mm256_mul_ps(tt, Dy), Oy);

    __m256 hit = _mm256_and_ps(_mm256_cmp_ps(tt, zero, _CMP_GT_OQ), _mm256_cmp_ps(tt, _mm256_set1_ps(tBest), _CMP_LT_OQ));
    hit = _mm256_and_ps(hit, _mm256_cmp_ps(uu, zero, _CMP_GE_OQ));
    hit = _mm256_and_ps(hit, _mm256_cmp_ps(vv, zero, _CMP_GE_OQ));
    hit = _mm256_and_ps(hit, _mm256_cmp_ps(_mm256_add_ps(uu, vv), one, _CMP_LT_OQ));
    return AvxLanesResult{ tt, uu, vv, hit };
}

__attribute__((target("avx"))) inline U32 laneTestAvx(const BvhLeafBlock& b, const Vec3f& o, const Vec3f& d, F32 tBest, F32* t, F32* u, F32* v)
{
    AvxLanesResult r = laneTestAvxCore(b, o, d, tBest);
    U32 mask = (U32)_mm256_movemask_ps(r.hit);
    if (mask)
    {
        _mm256_storeu_ps(t, r.t);
        _mm256_storeu_ps(u, r.u);
        _mm256_storeu_ps(v, r.v);
    }
    return mask;
}

// closestLane in registers: the smallest t of the hit lanes (the others count as +infinity, and a hit lane's t is
// below tBest), the lanes that equal it, then the same even-first pick. Returns -1 when no lane hits.
__attribute__((target("avx"))) inline S32 leafClosestAvx(const BvhLeafBlock& b, const Vec3f& o, const Vec3f& d, F32 tBest, F32& t, F32& u, F32& v)
{
    AvxLanesResult r = laneTestAvxCore(b, o, d, tBest);
    U32 mask = (U32)_mm256_movemask_ps(r.hit);
    if (!mask)
        return -1;
    __m256 ts = _mm256_blendv_ps(_mm256_set1_ps(__builtin_inff()), r.t, r.hit);
    __m256 m = _mm256_min_ps(ts, _mm256_permute2f128_ps(ts, ts, 1));
    m = _mm256_min_ps(m, _mm256_shuffle_ps(m, m, _MM_SHUFFLE(1, 0, 3, 2)));
    m = _mm256_min_ps(m, _mm256_shuffle_ps(m, m, _MM_SHUFFLE(2, 3, 0, 1)));
    U32 ties = (U32)_mm256_movemask_ps(_mm256_cmp_ps(ts, m, _CMP_EQ_OQ)) & mask;
    U32 even = ties & 0x55u;
    S32 lane = __builtin_ctz(even ? even : ties);
    alignas(32) F32 tu[3][8];
    _mm256_store_ps(tu[0], r.t);
    _mm256_store_ps(tu[1], r.u);
    _mm256_store_ps(tu[2], r.v);
    t = tu[0][lane];
    u = tu[1][lane];
    v = tu[2][lane];
    return lane;
}

__attribute__((target("avx"))) inline bool leafAnyAvx(const BvhLeafBlock& b, const Vec3f& o, const Vec3f& d, F32 tMax)
{
    return _mm256_movemask_ps(laneTestAvxCore(b, o, d, tMax).hit) != 0;
}

inline bool cpuHasAvx(void) { return __builtin_cpu_supports("avx"); }
#else
inline U32 laneTestAvx(const BvhLeafBlock& b, const Vec3f& o, const Vec3f& d, F32 tBest, F32* t, F32* u, F32* v) { return laneTestPortable(b, o, d, tBest, t, u, v); }
inline S32 closestLane(U32 mask, const F32* ts, F32 tBest);
inline S32 leafClosestAvx(const BvhLeafBlock& b, const Vec3f& o, const Vec3f& d, F32 tBest, F32& t, F32& u, F32& v)
{
    F32 ts[8], us[8], vs[8];
    U32 mask = laneTestPortable(b, o, d, tBest, ts, us, vs);
    if (!mask)
        return -1;
    S32 lane = closestLane(mask, ts, tBest);
    t = ts[lane];
    u = us[lane];
    v = vs[lane];
    return lane;
}
inline bool leafAnyAvx(const BvhLeafBlock& b, const Vec3f& o, const Vec3f& d, F32 tMax)
{
    F32 ts[8], us[8], vs[8];
    return laneTestPortable(b, o, d, tMax, ts, us, vs) != 0;
}
inline bool cpuHasAvx(void) { return false; }
#endif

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

// intersectLeafClosest with the lane test Lanes.
template <class Lanes>
inline S32 leafClosestWith(const BvhLeafBlock& block, const Vec3f& origin, const Vec3f& dir, F32 tBest, F32& t, F32& u, F32& v)
{
    F32 ts[8], us[8], vs[8];
    U32 mask = Lanes::test(block, origin, dir, tBest, ts, us, vs);
    if (!mask)
        return -1;
    S32 lane = closestLane(mask, ts, tBest);
    t = ts[lane];
    u = us[lane];
    v = vs[lane];
    return lane;
}

// intersectLeafAny with the lane test Lanes.
template <class Lanes>
inline bool leafAnyWith(const BvhLeafBlock& block, const Vec3f& origin, const Vec3f& dir, F32 tMax)
{
    F32 ts[8], us[8], vs[8];
    return Lanes::test(block, origin, dir, tMax, ts, us, vs) != 0;
}

// [packed leaves] The same lane test on a packed leaf of a walk image (see BvhWalkImage.hpp): count lanes, array a
// at p[a x count]. Only the first count lanes can hit; lanes loaded past them are ignored.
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

inline S32 packedClosestPortable(const F32* p, S32 c, const Vec3f& o, const Vec3f& d, F32 tBest, F32& t, F32& u, F32& v)
{
    F32 ts[8], us[8], vs[8];
    U32 mask = packedTestPortable(p, c, o, d, tBest, ts, us, vs);
    if (!mask)
        return -1;
    S32 lane = closestLane(mask, ts, tBest);
    t = ts[lane];
    u = us[lane];
    v = vs[lane];
    return lane;
}

inline bool packedAnyPortable(const F32* p, S32 c, const Vec3f& o, const Vec3f& d, F32 tMax)
{
    F32 ts[8], us[8], vs[8];
    return packedTestPortable(p, c, o, d, tMax, ts, us, vs) != 0;
}

#if defined(__x86_64__) || defined(__i386__)
// All ones in the first c lanes of a load from LaneMasks + 8 - c, zeros after them.
alignas(64) inline constexpr S32 LaneMasks[16] = { -1, -1, -1, -1, -1, -1, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0 };

// Eight lanes (leaves of 5 to 8 triangles); the hit mask is cleared past lane c.
__attribute__((target("avx"))) inline AvxLanesResult packedAvx8(const F32* p, S32 c, const Vec3f& o, const Vec3f& d, F32 tBest)
{
    typedef BvhLeafBlock B;
    const __m256 ox = _mm256_set1_ps(o.x), oy = _mm256_set1_ps(o.y), oz = _mm256_set1_ps(o.z);
    const __m256 dx = _mm256_set1_ps(d.x), dy = _mm256_set1_ps(d.y), dz = _mm256_set1_ps(d.z);
    const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f), sign = _mm256_set1_ps(-0.0f);

    __m256 m0 = _mm256_loadu_ps(p + B::M20 * c), m1 = _mm256_loadu_ps(p + B::M21 * c), m2 = _mm256_loadu_ps(p + B::M22 * c);
    __m256 Oz = _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(m0, ox), _mm256_mul_ps(m1, oy)), _mm256_mul_ps(m2, oz)), _mm256_loadu_ps(p + B::OffsetZ * c));
    __m256 Dz = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(m0, dx), _mm256_mul_ps(m1, dy)), _mm256_mul_ps(m2, dz));
    __m256 tt = _mm256_div_ps(_mm256_xor_ps(Oz, sign), Dz);

    m0 = _mm256_loadu_ps(p + B::M00 * c); m1 = _mm256_loadu_ps(p + B::M01 * c); m2 = _mm256_loadu_ps(p + B::M02 * c);
    __m256 Ox = _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(m0, ox), _mm256_mul_ps(m1, oy)), _mm256_mul_ps(m2, oz)), _mm256_loadu_ps(p + B::OffsetX * c));
    __m256 Dx = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(m0, dx), _mm256_mul_ps(m1, dy)), _mm256_mul_ps(m2, dz));
    m0 = _mm256_loadu_ps(p + B::M10 * c); m1 = _mm256_loadu_ps(p + B::M11 * c); m2 = _mm256_loadu_ps(p + B::M12 * c);
    __m256 Oy = _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(m0, ox), _mm256_mul_ps(m1, oy)), _mm256_mul_ps(m2, oz)), _mm256_loadu_ps(p + B::OffsetY * c));
    __m256 Dy = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(m0, dx), _mm256_mul_ps(m1, dy)), _mm256_mul_ps(m2, dz));
    __m256 uu = _mm256_add_ps(_mm256_mul_ps(tt, Dx), Ox);
    __m256 vv = _mm256_add_ps(_mm256_mul_ps(tt, Dy), Oy);

    __m256 hit = _mm256_and_ps(_mm256_cmp_ps(tt, zero, _CMP_GT_OQ), _mm256_cmp_ps(tt, _mm256_set1_ps(tBest), _CMP_LT_OQ));
    hit = _mm256_and_ps(hit, _mm256_cmp_ps(uu, zero, _CMP_GE_OQ));
    hit = _mm256_and_ps(hit, _mm256_cmp_ps(vv, zero, _CMP_GE_OQ));
    hit = _mm256_and_ps(hit, _mm256_cmp_ps(_mm256_add_ps(uu, vv), one, _CMP_LT_OQ));
    hit = _mm256_and_ps(hit, _mm256_loadu_ps((const F32*)LaneMasks + 8 - c));
    return AvxLanesResult{ tt, uu, vv, hit };
}

struct SseLanesResult
{
    __m128 t, u, v, hit;
};

// Four lanes (leaves of up to 4 triangles), the same operations on half the width.
__attribute__((target("avx"))) inline SseLanesResult packedAvx4(const F32* p, S32 c, const Vec3f& o, const Vec3f& d, F32 tBest)
{
    typedef BvhLeafBlock B;
    const __m128 ox = _mm_set1_ps(o.x), oy = _mm_set1_ps(o.y), oz = _mm_set1_ps(o.z);
    const __m128 dx = _mm_set1_ps(d.x), dy = _mm_set1_ps(d.y), dz = _mm_set1_ps(d.z);
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f), sign = _mm_set1_ps(-0.0f);

    __m128 m0 = _mm_loadu_ps(p + B::M20 * c), m1 = _mm_loadu_ps(p + B::M21 * c), m2 = _mm_loadu_ps(p + B::M22 * c);
    __m128 Oz = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(m0, ox), _mm_mul_ps(m1, oy)), _mm_mul_ps(m2, oz)), _mm_loadu_ps(p + B::OffsetZ * c));
    __m128 Dz = _mm_add_ps(_mm_add_ps(_mm_mul_ps(m0, dx), _mm_mul_ps(m1, dy)), _mm_mul_ps(m2, dz));
    __m128 tt = _mm_div_ps(_mm_xor_ps(Oz, sign), Dz);

    m0 = _mm_loadu_ps(p + B::M00 * c); m1 = _mm_loadu_ps(p + B::M01 * c); m2 = _mm_loadu_ps(p + B::M02 * c);
    __m128 Ox = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(m0, ox), _mm_mul_ps(m1, oy)), _mm_mul_ps(m2, oz)), _mm_loadu_ps(p + B::OffsetX * c));
    __m128 Dx = _mm_add_ps(_mm_add_ps(_mm_mul_ps(m0, dx), _mm_mul_ps(m1, dy)), _mm_mul_ps(m2, dz));
    m0 = _mm_loadu_ps(p + B::M10 * c); m1 = _mm_loadu_ps(p + B::M11 * c); m2 = _mm_loadu_ps(p + B::M12 * c);
    __m128 Oy = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(m0, ox), _mm_mul_ps(m1, oy)), _mm_mul_ps(m2, oz)), _mm_loadu_ps(p + B::OffsetY * c));
    __m128 Dy = _mm_add_ps(_mm_add_ps(_mm_mul_ps(m0, dx), _mm_mul_ps(m1, dy)), _mm_mul_ps(m2, dz));
    __m128 uu = _mm_add_ps(_mm_mul_ps(tt, Dx), Ox);
    __m128 vv = _mm_add_ps(_mm_mul_ps(tt, Dy), Oy);

    __m128 hit = _mm_and_ps(_mm_cmpgt_ps(tt, zero), _mm_cmplt_ps(tt, _mm_set1_ps(tBest)));
    hit = _mm_and_ps(hit, _mm_cmpge_ps(uu, zero));
    hit = _mm_and_ps(hit, _mm_cmpge_ps(vv, zero));
    hit = _mm_and_ps(hit, _mm_cmplt_ps(_mm_add_ps(uu, vv), one));
    hit = _mm_and_ps(hit, _mm_loadu_ps((const F32*)LaneMasks + 8 - c));
    return SseLanesResult{ tt, uu, vv, hit };
}

// closestLane in registers, as leafClosestAvx picks it.
__attribute__((target("avx"))) inline S32 packedClosestAvx(const F32* p, S32 c, const Vec3f& o, const Vec3f& d, F32 tBest, F32& t, F32& u, F32& v)
{
    alignas(32) F32 tu[3][8];
    U32 mask, ties;
    if (c <= 4)
    {
        SseLanesResult r = packedAvx4(p, c, o, d, tBest);
        mask = (U32)_mm_movemask_ps(r.hit);
        if (!mask)
            return -1;
        __m128 ts = _mm_blendv_ps(_mm_set1_ps(__builtin_inff()), r.t, r.hit);
        __m128 m = _mm_min_ps(ts, _mm_shuffle_ps(ts, ts, _MM_SHUFFLE(1, 0, 3, 2)));
        m = _mm_min_ps(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(2, 3, 0, 1)));
        ties = (U32)_mm_movemask_ps(_mm_cmpeq_ps(ts, m)) & mask;
        _mm_store_ps(tu[0], r.t);
        _mm_store_ps(tu[1], r.u);
        _mm_store_ps(tu[2], r.v);
    }
    else
    {
        AvxLanesResult r = packedAvx8(p, c, o, d, tBest);
        mask = (U32)_mm256_movemask_ps(r.hit);
        if (!mask)
            return -1;
        __m256 ts = _mm256_blendv_ps(_mm256_set1_ps(__builtin_inff()), r.t, r.hit);
        __m256 m = _mm256_min_ps(ts, _mm256_permute2f128_ps(ts, ts, 1));
        m = _mm256_min_ps(m, _mm256_shuffle_ps(m, m, _MM_SHUFFLE(1, 0, 3, 2)));
        m = _mm256_min_ps(m, _mm256_shuffle_ps(m, m, _MM_SHUFFLE(2, 3, 0, 1)));
        ties = (U32)_mm256_movemask_ps(_mm256_cmp_ps(ts, m, _CMP_EQ_OQ)) & mask;
        _mm256_store_ps(tu[0], r.t);
        _mm256_store_ps(tu[1], r.u);
        _mm256_store_ps(tu[2], r.v);
    }
    U32 even = ties & 0x55u;
    S32 lane = __builtin_ctz(even ? even : ties);
    t = tu[0][lane];
    u = tu[1][lane];
    v = tu[2][lane];
    return lane;
}

__attribute__((target("avx"))) inline bool packedAnyAvx(const F32* p, S32 c, const Vec3f& o, const Vec3f& d, F32 tMax)
{
    if (c <= 4)
        return _mm_movemask_ps(packedAvx4(p, c, o, d, tMax).hit) != 0;
    return _mm256_movemask_ps(packedAvx8(p, c, o, d, tMax).hit) != 0;
}
#else
inline S32 packedClosestAvx(const F32* p, S32 c, const Vec3f& o, const Vec3f& d, F32 tBest, F32& t, F32& u, F32& v) { return packedClosestPortable(p, c, o, d, tBest, t, u, v); }
inline bool packedAnyAvx(const F32* p, S32 c, const Vec3f& o, const Vec3f& d, F32 tMax) { return packedAnyPortable(p, c, o, d, tMax); }
#endif

// The lane tests as types, so that a walk can be compiled once for each.
struct PortableLanes
{
    static U32 test(const BvhLeafBlock& b, const Vec3f& o, const Vec3f& d, F32 tBest, F32* t, F32* u, F32* v) { return laneTestPortable(b, o, d, tBest, t, u, v); }
    static S32 closest(const BvhLeafBlock& b, const Vec3f& o, const Vec3f& d, F32 tBest, F32& t, F32& u, F32& v) { return leafClosestWith<PortableLanes>(b, o, d, tBest, t, u, v); }
    static bool any(const BvhLeafBlock& b, const Vec3f& o, const Vec3f& d, F32 tMax) { return leafAnyWith<PortableLanes>(b, o, d, tMax); }
    static S32 closestPacked(const F32* p, S32 c, const Vec3f& o, const Vec3f& d, F32 tBest, F32& t, F32& u, F32& v) { return packedClosestPortable(p, c, o, d, tBest, t, u, v); }
    static bool anyPacked(const F32* p, S32 c, const Vec3f& o, const Vec3f& d, F32 tMax) { return packedAnyPortable(p, c, o, d, tMax); }
};

struct AvxLanes
{
    __attribute__((target("avx"))) static U32 test(const BvhLeafBlock& b, const Vec3f& o, const Vec3f& d, F32 tBest, F32* t, F32* u, F32* v) { return laneTestAvx(b, o, d, tBest, t, u, v); }
    __attribute__((target("avx"))) static S32 closest(const BvhLeafBlock& b, const Vec3f& o, const Vec3f& d, F32 tBest, F32& t, F32& u, F32& v) { return leafClosestAvx(b, o, d, tBest, t, u, v); }
    __attribute__((target("avx"))) static bool any(const BvhLeafBlock& b, const Vec3f& o, const Vec3f& d, F32 tMax) { return leafAnyAvx(b, o, d, tMax); }
    __attribute__((target("avx"))) static S32 closestPacked(const F32* p, S32 c, const Vec3f& o, const Vec3f& d, F32 tBest, F32& t, F32& u, F32& v) { return packedClosestAvx(p, c, o, d, tBest, t, u, v); }
    __attribute__((target("avx"))) static bool anyPacked(const F32* p, S32 c, const Vec3f& o, const Vec3f& d, F32 tMax) { return packedAnyAvx(p, c, o, d, tMax); }
};

// Returns the hit lane closest to the origin (as closestLane picks it) and its t, u, v; -1 when no lane hits.
template <class Lanes>
inline S32 leafClosest(const BvhLeafBlock& block, const Vec3f& origin, const Vec3f& dir, F32 tBest, F32& t, F32& u, F32& v)
{
    return Lanes::closest(block, origin, dir, tBest, t, u, v);
}

// Returns whether any lane hits with 0 < t < tMax.
template <class Lanes>
inline bool leafAny(const BvhLeafBlock& block, const Vec3f& origin, const Vec3f& dir, F32 tMax)
{
    return Lanes::any(block, origin, dir, tMax);
}

} // namespace lanetest

} // namespace FW
