// geometry/traversal/WalkEntry.hpp: a walk of the Bvh or QuadBvh compiled for AVX and portable, and run on the level in use.
#pragma once

#include "geometry/traversal/BvhLaneTest.hpp"
#include "geometry/traversal/BvhLeafTest.hpp"

#include <type_traits>
#include <utility>

namespace FW
{

// Whether a walk compiled with the lane test Lanes runs on AVX.
template <class Lanes>
constexpr bool lanesUseAvx = std::is_same<Lanes, lanetest::AvxLanes>::value;

// A walk compiled with its leaf test (and everything else it calls) inlined, for AVX and portable.
template <auto Walk, class... Args>
__attribute__((target("avx"), flatten)) bool runWalkAvx(Args&&... args)
{
    return Walk(std::forward<Args>(args)...);
}

template <auto Walk, class... Args>
__attribute__((flatten)) bool runWalkPortable(Args&&... args)
{
    return Walk(std::forward<Args>(args)...);
}

// Runs AvxWalk (the walk with lanetest::AvxLanes) or PortableWalk (with lanetest::PortableLanes), as bvhSimd says.
template <auto AvxWalk, auto PortableWalk, class... Args>
inline bool runWalk(Args&&... args)
{
    return (bvhSimd() == BvhSimd::Avx) ? runWalkAvx<AvxWalk>(std::forward<Args>(args)...)
                                       : runWalkPortable<PortableWalk>(std::forward<Args>(args)...);
}

} // namespace FW
