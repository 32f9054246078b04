// geometry/traversal/BvhLeafTest.cpp: the choice between the AVX and portable leaf tests, and the single-leaf queries.
#include "geometry/traversal/BvhLeafTest.hpp"

#include "geometry/traversal/BvhLaneTest.hpp"

#include <atomic>

namespace FW
{

namespace
{

using namespace lanetest;

typedef U32 (*LaneTestFn)(const BvhLeafBlock& b, const Vec3f& o, const Vec3f& d, F32 tBest, F32* t, F32* u, F32* v);

U32 laneTestResolve(const BvhLeafBlock& b, const Vec3f& o, const Vec3f& d, F32 tBest, F32* t, F32* u, F32* v);

// Starts at the resolver, so a leaf query made before any call to bvhSimd or setBvhSimd still has
// a function to call.
std::atomic<LaneTestFn> s_laneTest{ laneTestResolve };
std::atomic<int> s_level{ -1 };

// On the first query bvhSimd finds level -1 and has setBvhSimd store the real test, so the second
// load calls that test and not this function again.
U32 laneTestResolve(const BvhLeafBlock& b, const Vec3f& o, const Vec3f& d, F32 tBest, F32* t, F32* u, F32* v)
{
    bvhSimd();
    return s_laneTest.load(std::memory_order_relaxed)(b, o, d, tBest, t, u, v);
}

// The lane test setBvhSimd chose, for the single-leaf queries.
struct ChosenLanes
{
    static U32 test(const BvhLeafBlock& b, const Vec3f& o, const Vec3f& d, F32 tBest, F32* t, F32* u, F32* v) { return s_laneTest.load(std::memory_order_relaxed)(b, o, d, tBest, t, u, v); }
};

} // namespace

BvhSimd bvhSimdSupported(void)
{
    return cpuHasAvx() ? BvhSimd::Avx : BvhSimd::Portable;
}

BvhSimd bvhSimd(void)
{
    // Pairs with the release store in setBvhSimd: a thread that sees a level of 0 or more also
    // sees the lane test stored before it.
    int level = s_level.load(std::memory_order_acquire);
    if (level < 0)
        return setBvhSimd(bvhSimdSupported());
    return (BvhSimd)level;
}

BvhSimd setBvhSimd(BvhSimd level)
{
    // Without this clamp, laneTestAvx would run instructions the processor does not have.
    if (level == BvhSimd::Avx && bvhSimdSupported() != BvhSimd::Avx)
        level = BvhSimd::Portable;
    // The function is stored before the level; in the other order laneTestResolve could load
    // itself again.
    s_laneTest.store(level == BvhSimd::Avx ? laneTestAvx : laneTestPortable, std::memory_order_relaxed);
    s_level.store((int)level, std::memory_order_release);
    return level;
}

const char* bvhSimdName(BvhSimd level)
{
    return level == BvhSimd::Avx ? "AVX" : "portable";
}

S32 intersectLeafClosest(const BvhLeafBlock& block, const Vec3f& origin, const Vec3f& dir, F32 tBest, F32& t, F32& u, F32& v)
{
    return leafClosestWith<ChosenLanes>(block, origin, dir, tBest, t, u, v);
}

bool intersectLeafAny(const BvhLeafBlock& block, const Vec3f& origin, const Vec3f& dir, F32 tMax)
{
    return leafAnyWith<ChosenLanes>(block, origin, dir, tMax);
}

} // namespace FW
