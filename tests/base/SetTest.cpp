// base/SetTest.cpp: FW::Set, the key-only form of the hash table.
#include "base/Hash.hpp"

#include "base/Math.hpp"

#include <gtest/gtest.h>

#include <random>
#include <set>

using namespace FW;

// Checks the set against a short fixed script and then against std::set under thousands of random
// adds and removes. Both tests go through the public calls, and the random one also walks the
// slots, since equal sizes alone would not prove equal content.
TEST(Set, AddFindRemove)
{
    Set<String> keys;
    EXPECT_FALSE(keys.contains("Shift"));
    keys.add("Shift");
    keys.add("Mouse1");
    EXPECT_TRUE(keys.contains("Shift"));
    EXPECT_EQ(keys.getSlot(keys.find("Mouse1")), String("Mouse1"));
    EXPECT_EQ(keys.remove("Shift"), String("Shift"));
    EXPECT_FALSE(keys.contains("Shift"));
    EXPECT_EQ(keys.remove("Shift").getLength(), 0) << "an absent key changes nothing";
    EXPECT_EQ(keys.getSize(), 1);
    // A removed key gives up its place in the size but its slot still counts as used, hence 1
    // against 2.
    EXPECT_EQ(keys.getNumUsed(), 2);
    EXPECT_NE(keys.search("Mouse1"), nullptr);
    EXPECT_EQ(keys.search("Shift"), nullptr);
}

TEST(Set, VectorKeysMatchStdSet)
{
    std::mt19937 rng(7);
    Set<Vec3i> set;
    std::set<std::tuple<S32, S32, S32>> ref;
    for (S32 step = 0; step < 5000; step++)
    {
        Vec3i k((S32)(rng() % 8), (S32)(rng() % 8), -(S32)(rng() % 8));
        auto t = std::make_tuple(k.x, k.y, k.z);
        if (rng() % 3)
        {
            // std::set ignores a second insert of a key, so the guard keeps both sides alike.
            if (!set.contains(k))
                set.add(k);
            ref.insert(t);
        }
        else
        {
            set.remove(k);
            ref.erase(t);
        }
        ASSERT_EQ(set.getSize(), (S32)ref.size());
    }
    S32 visited = 0;
    for (S32 s = set.firstSlot(); s != -1; s = set.nextSlot(s), visited++)
    {
        const Vec3i& k = set.getSlot(s);
        EXPECT_EQ(ref.count(std::make_tuple(k.x, k.y, k.z)), 1u);
    }
    EXPECT_EQ(visited, (S32)ref.size());

    Set<Vec3i> copy;
    copy = set;
    // Emptying the source must leave the copy full.
    set.clear();
    EXPECT_EQ(copy.getSize(), (S32)ref.size());
}
