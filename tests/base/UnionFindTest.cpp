// base/UnionFindTest.cpp: FW::UnionFind.
#include "base/UnionFind.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using namespace FW;

// Checks that disjoint sets grow to take in the indices named, refuse negative ones, and agree
// with a brute-force labelling that relabels a whole set on each union.
TEST(UnionFind, GrowsOnDemand)
{
    UnionFind uf;
    EXPECT_EQ(uf.unionSets(5, 2), 5);
    EXPECT_EQ(uf.getSize(), 6);
    EXPECT_EQ(uf.find(2), 5);
    EXPECT_EQ(uf.find(0), 0);
    EXPECT_EQ(uf.find(7), 7) << "indices past the size are sets of their own";
    EXPECT_EQ(uf.unionSets(2, 9), 5) << "returns the first set's root";
    EXPECT_EQ(uf.find(9), 5);
}

TEST(UnionFind, NegativeIndicesAreRejected)
{
    UnionFind uf;
    uf.unionSets(1, 0);
    EXPECT_EQ(uf.unionSets(-1, 3), -1);
    EXPECT_EQ(uf.unionSets(3, -4), -1);
    // Still 2 from unionSets(1, 0): the refused calls also named 3, but did not grow the
    // structure.
    EXPECT_EQ(uf.getSize(), 2);
    EXPECT_EQ(uf.find(-1), -1);
    EXPECT_EQ(uf.find(0), 1);
}

TEST(UnionFind, MatchesNaiveLabels)
{
    std::mt19937 rng(5);
    UnionFind uf;
    std::vector<S32> label(200);
    for (S32 i = 0; i < 200; i++)
        label[(size_t)i] = i;
    for (S32 step = 0; step < 300; step++)
    {
        S32 a = (S32)(rng() % 200);
        S32 b = (S32)(rng() % 200);
        uf.unionSets(a, b);
        // Copies, because the loop overwrites label[b] itself. The set of b takes a's label, so
        // equal labels mean one set.
        S32 from = label[(size_t)b], to = label[(size_t)a];
        for (S32& l : label)
            if (l == from)
                l = to;
    }
    for (S32 i = 0; i < 200; i++)
        for (S32 j = 0; j < 200; j += 7)
            EXPECT_EQ(uf.find(i) == uf.find(j), label[(size_t)i] == label[(size_t)j]) << i << " " << j;
}
