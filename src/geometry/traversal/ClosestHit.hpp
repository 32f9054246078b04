// geometry/traversal/ClosestHit.hpp: the best hit of a closest-hit walk so far, and the walk's loop (leaf test, stack pop)
// that the Bvh and QuadBvh walks share around their own node step.
#pragma once

#include "geometry/traversal/BvhWalkImage.hpp"
#include "geometry/traversal/WalkStack.hpp"

#include <vector>

namespace FW
{

// A subtree waiting on a closest-hit walk's stack: its walk-image link, range start in triangleIndices and entry
// distance.
struct ClosestEntry
{
    S32 link;
    S32 first;
    F32 entry;
};

// The best hit so far, kept apart from the caller's outputs: those are written once, by finish, and the index list is
// read only for the winner.
struct ClosestHit
{
    F32 t;                  // the walk's limit: the caller's t until a leaf hits nearer
    F32 u = 0.0f;
    F32 v = 0.0f;
    S32 at = -1;            // the hit's place in triangleIndices; -1 while there is none

    // Tests the packed leaf at link (its range starting at first) with the lane test Lanes, and keeps a nearer hit.
    template <class Lanes>
    __attribute__((always_inline)) void testLeaf(const BvhWalkLine* image, S32 link, S32 first, const Vec3f& origin, const Vec3f& dir)
    {
        F32 lt, lu, lv;
        S32 lane = Lanes::closestPacked(image[walkimage::leafLine(link)].f, walkimage::leafCount(link), origin, dir, t, lt, lu, lv);
        if (lane >= 0)
        {
            t = lt;
            u = lu;
            v = lv;
            at = first + lane;
        }
    }

    // Pops the next subtree that starts no farther than the best hit into link and first, dropping those beyond it.
    // Returns false when the stack runs out: the walk is over.
    __attribute__((always_inline)) bool popNext(WalkStackTop<ClosestEntry>& stack, S32& link, S32& first) const
    {
        while (!stack.empty())
        {
            ClosestEntry e = stack.pop();
            if (e.entry <= t)
            {
                link = e.link;
                first = e.first;
                return true;
            }
        }
        return false;
    }

    // Writes the hit, when the walk found one, to outT, outU, outV and triangle (through triangleIndices). Returns
    // whether triangle is a hit, which it may already have been when the walk began.
    bool finish(const std::vector<S32>& triangleIndices, F32& outT, F32& outU, F32& outV, S32& triangle) const
    {
        if (at >= 0)
        {
            outT = t;
            outU = u;
            outV = v;
            triangle = triangleIndices[(size_t)at];
        }
        return triangle != -1;
    }
};

// Walks from link (its range starting at first) until the stack runs out, keeping the nearest hit in hit. An inner
// node is the walk's own: innerStep(link, first) tests its children against hit.t, stacks those it visits later, and
// returns true with the one it visits next in link and first, or false when it hits none. A leaf is tested with the
// lane test Lanes; after a leaf or a miss the next subtree comes from the stack, those beyond the best hit dropped.
template <class Lanes, class InnerStep>
__attribute__((always_inline)) inline void closestHitWalk(const BvhWalkLine* image, S32 link, S32 first, WalkStackTop<ClosestEntry>& stack,
                                                          const Vec3f& origin, const Vec3f& dir, ClosestHit& hit, InnerStep&& innerStep)
{
    for (;;)
    {
        if (!walkimage::isLeaf(link))
        {
            if (innerStep(link, first))
                continue;
        }
        else
            hit.testLeaf<Lanes>(image, link, first, origin, dir);
        if (!hit.popNext(stack, link, first))
            return;
    }
}

} // namespace FW
