// geometry/traversal/AnyHit.hpp: the loop of an any-hit walk, which the Bvh and QuadBvh walks share around their own node step.
#pragma once

#include "geometry/traversal/BvhWalkImage.hpp"
#include "geometry/traversal/WalkStack.hpp"

namespace FW
{

// Walks from link until a packed leaf has a hit in (0, tMax) (true) or the stack runs out (false). An inner node is
// the walk's own: innerStep(link) tests its children, stacks those it visits later, and returns true with the one it
// visits next in link, or false when it hits none. A leaf is tested with the lane test Lanes.
template <class Lanes, class InnerStep>
__attribute__((always_inline)) inline bool anyHitWalk(const BvhWalkLine* image, S32 link, WalkStackTop<S32>& stack,
                                                      const Vec3f& origin, const Vec3f& dir, F32 tMax, InnerStep&& innerStep)
{
    for (;;)
    {
        if (!walkimage::isLeaf(link))
        {
            if (innerStep(link))
                continue;
        }
        else if (Lanes::anyPacked(image[walkimage::leafLine(link)].f, walkimage::leafCount(link), origin, dir, tMax))
            return true;
        if (stack.empty())
            return false;
        link = stack.pop();
    }
}

} // namespace FW
