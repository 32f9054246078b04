// base/HashTest.cpp: the hash functions and FW::Hash.
#include "base/Hash.hpp"

#include "base/Math.hpp"
#include "support/Output.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>


using namespace FW;

namespace
{

// A key whose every value hashes alike, to walk one probe sequence.
struct SameHashKey
{
    // Equality looks at id alone, so a test must give one id the same hash in each call; with
    // another hash the lookup would follow a different walk and could miss the stored entry.
    S32 id;
    U32 hash;
    bool operator==(const SameHashKey& o) const { return id == o.id; }
};
// Hands the stored value to the table unchanged, so a test picks the probe sequence directly.
U32 hashKey(const SameHashKey& k) { return k.hash; }

} // namespace

// Pins exact results, because another hash value would also move entries to other slots and change
// the iteration order.
TEST(Hash, GoldenValues)
{
    EXPECT_EQ(hashBytes("abc", 3), 0x514B3952u);
    // With size 0 the pointer plays no part: null and the empty string give the same value.
    EXPECT_EQ(hashBytes(nullptr, 0), 0xAD9A0439u);
    EXPECT_EQ(hashBytes("", 0), 0xAD9A0439u);
    EXPECT_EQ(mixHash3(0, 0x9E3779B9u, 0), 0x5D917E91u);
    EXPECT_EQ(hashKey((S32)0), 0x5D917E91u);
    EXPECT_EQ(hashKey((S32)1), 0xDA8E48B1u);
    EXPECT_EQ(hashKey((U32)1), 0xDA8E48B1u);
    EXPECT_EQ(hashKey(Vec2i(1, 2)), 0xD1F473E7u);
    EXPECT_EQ(hashKey(Vec3i(1, 2, 3)), mixHash3(1, 2, 3));
    // The low word goes in first: 0x0000000500000007 is mixed as 7, then 5, then 0.
    EXPECT_EQ(hashKey((U64)0x0000000500000007ull), mixHash3(7, 5, 0));
    EXPECT_EQ(hashKey(String("abc")), 0x514B3952u);
}

TEST(Hash, WordPathMatchesBytePath)
{
    // hashWords gets a block aligned to whole words, hence the alignas. The factor 37 is odd, so
    // the 64 byte values all differ (11, 48, 85 and so on) and a swapped or skipped byte is likely
    // to show in the hash.
    alignas(4) U8 block[64];
    for (S32 i = 0; i < 64; i++)
        block[i] = (U8)(i * 37 + 11);
    // Sizes are in bytes but step by 4, as the word path takes whole words; size 0 is included.
    for (S32 size = 0; size <= 64; size += 4)
        EXPECT_EQ(hashWords(block, size), hashBytes(block, size)) << size << " bytes";
    // Every tail length, against an unaligned copy.
    U8 shifted[65];
    memcpy(shifted + 1, block, 64);
    for (S32 size = 0; size <= 64; size++)
        EXPECT_EQ(hashBytes(shifted + 1, size), hashBytes(block, size)) << size << " bytes";
}

TEST(Hash, PointerKeysUseTheFullAddress)
{
    // The two addresses differ only above bit 31 and are never dereferenced. Their equal hashes
    // force a collision, so the entries stay apart only if the table compares the whole pointer.
    char* a = (char*)(uintptr_t)0x0000000100000010ull;
    char* b = (char*)(uintptr_t)0x0000000200000010ull;
    EXPECT_EQ(hashKey(a), hashKey(b));
    Hash<char*, S32> h;
    h.add(a, 1);
    h.add(b, 2);
    EXPECT_NE(h.find(a), h.find(b));
    EXPECT_EQ(h.get(a), 1);
    EXPECT_EQ(h.get(b), 2);

    // Identity, not text.
    char text1[] = "same";
    char text2[] = "same";
    Hash<const char*, S32> names;
    names.add(text1, 1);
    EXPECT_EQ(names.find(text2), -1);
}

// The check runs before an insertion and counts used slots, removed ones included, against 60 % of
// the capacity. With 8 slots, 4 used is 50 % and passes, while 5 used is 62.5 % and triggers a
// rehash.
TEST(Hash, GrowthAndRehashThresholds)
{
    Hash<S32, S32> h;
    EXPECT_EQ(h.getCapacity(), 0);
    EXPECT_EQ(h.find(3), -1);
    h.add(0, 0);
    EXPECT_EQ(h.getCapacity(), 8);
    for (S32 i = 1; i < 5; i++)
        h.add(i, i);
    EXPECT_EQ(h.getCapacity(), 8) << "the fifth insertion found 4 used slots";
    EXPECT_EQ(h.getNumUsed(), 5);
    h.add(5, 5);
    EXPECT_EQ(h.getCapacity(), 16) << "5 used, 5 live: doubles";
    EXPECT_EQ(h.getNumUsed(), 6);

    // At most 3 live of 5 used: rebuilt at the same size, markers gone.
    Hash<S32, S32> g;
    for (S32 i = 0; i < 5; i++)
        g.add(i, i);
    // Removal lowers the size but not the used count, so the next add still finds 5 used slots and
    // rehashes. The 3 survivors and the new entry make 4, which fits in 8 slots, and the used
    // count drops to 4.
    g.remove(0);
    g.remove(1);
    EXPECT_EQ(g.getNumUsed(), 5);
    EXPECT_EQ(g.getSize(), 3);
    g.add(9, 9);
    EXPECT_EQ(g.getCapacity(), 8);
    EXPECT_EQ(g.getNumUsed(), 4);
    for (S32 k : { 2, 3, 4, 9 })
        EXPECT_EQ(g.get(k), k) << "key " << k;

    // 4 live of 5 used: doubles.
    Hash<S32, S32> f;
    for (S32 i = 0; i < 5; i++)
        f.add(i, i);
    // Here 4 survivors and the new entry make 5, which is 62.5 % of 8, so the rebuild goes to 16.
    f.remove(0);
    f.add(9, 9);
    EXPECT_EQ(f.getCapacity(), 16);
}

TEST(Hash, RemovedSlotsAreReused)
{
    Hash<S32, S32> h;
    h.add(1, 10);
    h.add(2, 20);
    S32 slot = h.find(1);
    EXPECT_EQ(h.remove(1), 10);
    // A slot hash of -2 marks a removed entry. The slot keeps counting as used, so taking it again
    // for the same key leaves the used count at 2.
    EXPECT_EQ(h.getSlotHash(slot), -2);
    EXPECT_EQ(h.getNumUsed(), 2);
    EXPECT_EQ(h.getSize(), 1);
    h.add(1, 11);
    EXPECT_EQ(h.find(1), slot);
    EXPECT_EQ(h.getNumUsed(), 2);
    EXPECT_EQ(h.get(1), 11);
}

TEST(Hash, RemovingAnAbsentKeyChangesNothing)
{
    Hash<String, String> h;
    // An absent key yields a default value, here an empty String, even while the table has no
    // slots.
    EXPECT_EQ(h.remove("none").getLength(), 0);
    h.add("a", "x");
    EXPECT_EQ(h.remove("b").getLength(), 0);
    EXPECT_EQ(h.getSize(), 1);
    EXPECT_EQ(h.getNumUsed(), 1);
    EXPECT_EQ(h.remove("a"), String("x"));
    EXPECT_EQ(h.remove("a").getLength(), 0) << "a second removal finds nothing";
    EXPECT_EQ(h.getSize(), 0);
}

TEST(Hash, AddMayTakeItsArgumentsFromTheTable)
{
    // The sixth insertion into 8 slots rehashes, moving the entry the arguments refer to.
    Hash<String, String> h;
    for (S32 i = 0; i < 5; i++)
        h.add(String("key") + String((char)('0' + i)), String("value ") + String((char)('0' + i)));
    ASSERT_EQ(h.getCapacity(), 8);
    const HashEntry<String, String>& first = h.getSlot(h.firstSlot());
    // Copied before the add, because the rehash leaves the reference dangling; first must not be
    // read after that call.
    String expected = first.value;
    h.add("copy", first.value);
    ASSERT_EQ(h.getCapacity(), 16);
    EXPECT_EQ(h.get("copy"), expected);

    Set<String> keys;
    for (S32 i = 0; i < 5; i++)
        keys.add(String("k") + String((char)('0' + i)));
    String stored = keys.getSlot(keys.firstSlot());
    // add does not look for an equal key, so the size becomes 6. find may return either of the
    // two, hence the comparison by key and not by slot.
    keys.add(keys.getSlot(keys.firstSlot())); // a second entry with an equal key
    EXPECT_EQ(keys.getCapacity(), 16);
    EXPECT_EQ(keys.getSize(), 6);
    EXPECT_EQ(keys.getSlot(keys.find(stored)), stored);
}

TEST(Hash, SetCapacityTable)
{
    struct Case { S32 n; S32 capacity; };
    // The result is the smallest power of two, at least 8, that n fills to less than 60 %: 9 of 16
    // is 56 % and stays, 10 of 16 is 62.5 % and goes to 32.
    const Case cases[] = { { 0, 8 }, { 4, 8 }, { 5, 16 }, { 9, 16 }, { 10, 32 }, { 19, 32 }, { 20, 64 } };
    for (const Case& c : cases)
    {
        Hash<S32, S32> h;
        h.setCapacity(c.n);
        EXPECT_EQ(h.getCapacity(), c.capacity) << "setCapacity(" << c.n << ")";
    }
    // Twelve entries already brought the table to 32, and 16 would be 75 % full, so a request for
    // 0 cannot shrink it.
    Hash<S32, S32> h;
    for (S32 i = 0; i < 12; i++)
        h.add(i, i);
    h.setCapacity(0);
    EXPECT_EQ(h.getCapacity(), 32) << "never below what the entries need";
    h.clear();
    EXPECT_EQ(h.getCapacity(), 0);
    EXPECT_EQ(h.getSize(), 0);
    EXPECT_EQ(h.getNumUsed(), 0);
}

TEST(Hash, IterationFollowsSlotOrder)
{
    Hash<S32, S32> h;
    for (S32 i = 0; i < 50; i++)
        h.add(i * 7, i);
    // Removes 17 of the 50 entries, so the walk has gaps to skip.
    for (S32 i = 0; i < 50; i += 3)
        h.remove(i * 7);
    h.rehash(128);
    std::unordered_map<S32, S32> seen;
    S32 last = -1;
    for (S32 s = h.firstSlot(); s != -1; s = h.nextSlot(s))
    {
        // Strictly rising slots mean none is visited twice; together with the size comparison
        // below, this shows that no live entry is missed.
        EXPECT_GT(s, last);
        EXPECT_TRUE(h.isUsed(s));
        last = s;
        seen[h.getSlot(s).key] = h.getSlot(s).value;
    }
    EXPECT_EQ((S32)seen.size(), h.getSize());
    for (auto& kv : seen)
        EXPECT_EQ(kv.first, kv.second * 7);
    Hash<S32, S32> empty;
    EXPECT_EQ(empty.firstSlot(), -1);
}

TEST(Hash, ProbeWalkCoversEveryGroup)
{
    // Keys that share one hash follow one walk; filling 60 % of the table needs that many distinct slots.
    for (U32 hash : { 0u, 0x12345678u, 0xFFFFFFFFu, 0x80000000u, 0x0001FFFEu })
    {
        for (S32 capacity = 8; capacity <= 2048; capacity *= 2)
        {
            Hash<SameHashKey, S32> h;
            h.rehash(capacity);
            // Rounds 60 % up: 5 for capacity 8, 1229 for 2048. The last insertion then still finds
            // fewer than 60 % used (4 of 8, 1228 of 2048), so the capacity holds.
            S32 num = (capacity * 60 + 99) / 100;
            for (S32 i = 0; i < num; i++)
                h.add(SameHashKey{ i, hash }, i);
            ASSERT_EQ(h.getCapacity(), capacity);
            for (S32 i = 0; i < num; i++)
                ASSERT_EQ(h.getSlot(h.find(SameHashKey{ i, hash })).value, i) << "hash " << hash << " capacity " << capacity;
            // An absent key with the same hash must get past all the stored entries and still end
            // in -1.
            EXPECT_EQ(h.find(SameHashKey{ -1, hash }), -1);
        }
    }
}

TEST(Hash, KeysTakeTheirSlotsInWalkOrder)
{
    // The walk written out plainly: groups of 8 from h's group on, each examined from slot (h + i) & 7.
    auto walk = [](U32 h, S32 capacity) {
        std::vector<S32> slots;
        // The stride is an odd multiple of 8 and grows by 32 per step, which takes the walk
        // through each group once. For h = 0 and capacity 64 the groups start at 0, 24, 16, 40,
        // 32, 56, 48, 8, and then 0 ends the loop.
        U32 mask = (U32)capacity - 1, first = h & mask & ~7u, base = first, stride = ((h >> 17) & ~31u) | 24u;
        do
        {
            for (U32 i = 0; i < 8; i++)
                slots.push_back((S32)(base + ((h + i) & 7u)));
            base = (base + stride) & mask & ~7u;
            stride += 32;
        }
        while (base != first);
        return slots;
    };
    for (U32 hash : { 0u, 0x12345678u, 0xFFFFFFFFu, 0x0001FFFEu, 0x00000006u })
    {
        const S32 capacity = 64;
        // The walk uses the hash shifted right by one: hash 6 gives h = 3, so the first group is
        // examined as 3, 4, 5, 6, 7, 0, 1, 2.
        std::vector<S32> order = walk(hash >> 1, capacity);
        Hash<SameHashKey, S32> h;
        h.rehash(capacity);
        for (S32 i = 0; i < 30; i++)
            h.add(SameHashKey{ i, hash }, i);
        for (S32 i = 0; i < 30; i++)
            ASSERT_EQ(h.find(SameHashKey{ i, hash }), order[(size_t)i]) << "expected key " << i << " in walk slot " << i << ", hash " << hash;
        // Removed slots are taken again in walk order, and lookups pass over them.
        h.remove(SameHashKey{ 9, hash });
        // Removed in the opposite of walk order, so that key 100 landing in order[2] shows reuse
        // by position and not by time of removal.
        h.remove(SameHashKey{ 2, hash });
        h.add(SameHashKey{ 100, hash }, 100);
        h.add(SameHashKey{ 101, hash }, 101);
        EXPECT_EQ(h.find(SameHashKey{ 100, hash }), order[2]);
        EXPECT_EQ(h.find(SameHashKey{ 101, hash }), order[9]);
        EXPECT_EQ(h.find(SameHashKey{ 29, hash }), order[29]);
        EXPECT_EQ(h.find(SameHashKey{ 2, hash }), -1);
    }
}

TEST(Hash, RandomOperationsMatchUnorderedMap)
{
    // The fixed seed makes a failing step repeatable.
    std::mt19937 rng(99);
    Hash<String, S32> h;
    std::unordered_map<std::string, S32> ref;
    for (S32 step = 0; step < 20000; step++)
    {
        std::string key = std::to_string(rng() % 600 * 7919);
        U32 op = rng() % 10;
        if (op < 5)
        {
            if (h.find(key.c_str()) == -1)
            {
                h.add(key.c_str(), step);
                ref[key] = step;
            }
            else
                h.getSlot(h.find(key.c_str())).value = step, ref[key] = step;
        }
        else if (op < 9)
        {
            auto it = ref.find(key);
            // remove gives 0 for an absent key, the default S32.
            S32 expected = (it == ref.end()) ? 0 : it->second;
            EXPECT_EQ(h.remove(key.c_str()), expected);
            if (it != ref.end())
                ref.erase(it);
        }
        else if (rng() % 50 == 0)
            h.setCapacity((S32)(rng() % 100));

        ASSERT_EQ(h.getSize(), (S32)ref.size());
        ASSERT_GE(h.getNumUsed(), h.getSize());
        // An insertion may start just below 60 % and end one slot above it. For capacity 8 the
        // bound is 580, so 5 used passes and 6 fails. S64 keeps the products from overflowing.
        ASSERT_LE((S64)h.getNumUsed() * 100, (S64)h.getCapacity() * 60 + 100) << "at most one insertion past 60 %";
    }
    for (auto& kv : ref)
    {
        const S32* v = h.search(kv.first.c_str());
        ASSERT_NE(v, nullptr) << kv.first;
        EXPECT_EQ(*v, kv.second);
    }
    Hash<String, S32> copy(h);
    EXPECT_EQ(copy.getSize(), h.getSize());
    for (auto& kv : ref)
        EXPECT_EQ(copy.get(kv.first.c_str()), kv.second);
    h.clear();
    EXPECT_EQ(copy.getSize(), (S32)ref.size()) << "copies are independent";
}

TEST(Hash, EntriesAreDestroyed)
{
    auto shared = std::make_shared<int>(1);
    {
        Hash<S32, std::shared_ptr<int>> h;
        for (S32 i = 0; i < 20; i++)
            h.add(i, shared);
        // One owner here plus 20 entries. The table grew to 16 and then 32 on the way, so the
        // count also shows that rehashing left no stray copies.
        EXPECT_EQ(shared.use_count(), 21);
        h.remove(3);
        EXPECT_EQ(shared.use_count(), 20);
        Hash<S32, std::shared_ptr<int>> moved(std::move(h));
        EXPECT_EQ(h.getCapacity(), 0);
        // An unchanged count means the move handed the entries over instead of copying them.
        EXPECT_EQ(shared.use_count(), 20);
    }
    EXPECT_EQ(shared.use_count(), 1);
}

TEST(Hash, CapacityPastS32IsOutOfMemory)
{
    // Runs in a child process, whose stderr is matched. Keeping 0x7FFFFFFF entries under 60 %
    // needs more slots than an S32 can count.
    EXPECT_EXIT(
    {
        stdoutToStderr();
        Set<S32> h;
        h.setCapacity(0x7FFFFFFF);
    },
    testing::ExitedWithCode(1), "Out of memory!");
}
