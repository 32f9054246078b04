// geometry/traversal/BvhLeafTest.hpp: the 8-wide ray test of a leaf block, with AVX chosen at run time and a portable form.
#pragma once

#include "base/Math.hpp"
#include "geometry/Bvh.hpp"

namespace FW
{

// The instruction sets the leaf test can run on. Both give bit-identical results: the same single-precision
// operations in the same order, without fused multiply-adds.
enum class BvhSimd
{
    Portable,   // eight scalar lanes
    Avx,        // one 8-wide AVX pass
};

// Returns the best level this processor runs.
BvhSimd         bvhSimdSupported    (void);
// Returns the level in use; the best supported one unless setBvhSimd chose another.
BvhSimd         bvhSimd             (void);
// Uses level from now on (clamped to what is supported), for every thread; returns the level now in use.
BvhSimd         setBvhSimd          (BvhSimd level);
// Returns "AVX" or "portable".
const char*     bvhSimdName         (BvhSimd level);

// Tests the ray against a leaf's eight lanes: lane k passes when 0 < t < tBest, and hits when also u >= 0, v >= 0
// and u + v < 1. Returns the hit lane with the smallest t (ties: the lowest even lane, else the lowest odd lane)
// and writes its t, u, v; returns -1 and writes nothing when no lane hits.
S32             intersectLeafClosest(const BvhLeafBlock& block, const Vec3f& origin, const Vec3f& dir, F32 tBest, F32& t, F32& u, F32& v);
// Returns whether any lane hits with 0 < t < tMax.
bool            intersectLeafAny    (const BvhLeafBlock& block, const Vec3f& origin, const Vec3f& dir, F32 tMax);

} // namespace FW
