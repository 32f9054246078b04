// base/RandomTest.cpp: the generator's exact sequence, its byte stream, and the cached pairs of normal values.
#include "base/Random.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace FW;

// Values from an independent model of the seeding (xorshift, 11 discarded steps) and the step
// (x[i] = rotl13(x[i] + x[j]), both indices counting down from 0 and 7).
TEST(Random, SequenceMatchesReference)
{
    struct Case { U32 seed; U32 expected[8]; };
    const Case cases[] =
    {
        { 1,          { 0x51190FCBu, 0x161E2447u, 0x582ABB84u, 0x18F45010u, 0x4A15641Fu, 0xB144B07Fu, 0x891658A2u, 0x62D3B80Fu } },
        { 12345,      { 0x53C8E0D3u, 0x3B4EC78Au, 0xFDBC1CFAu, 0xA1631B19u, 0x628AB622u, 0x73CE0526u, 0xBE1C5672u, 0x8E9F8671u } },
        { 0xFFFFFFFF, { 0xBC4CADB3u, 0x4C90CA42u, 0x9E4AAAABu, 0xAB4D469Cu, 0xAA4D69F3u, 0xDBEA42BFu, 0x20FE16CAu, 0x3450084Cu } },
        { 0,          { 0xBC4CADB3u, 0x4C90CA42u, 0x9E4AAAABu, 0xAB4D469Cu, 0xAA4D69F3u, 0xDBEA42BFu, 0x20FE16CAu, 0x3450084Cu } }, // 0 acts as 0xFFFFFFFF
    };
    for (const Case& c : cases)
    {
        Random r(c.seed);
        for (int k = 0; k < 8; k++)
            EXPECT_EQ(r.getU32(), c.expected[k]) << "seed " << c.seed << ", step " << k;
    }
    EXPECT_EQ(sizeof(RandomState), 52u);
}

TEST(Random, SameSeedSameSequenceAndCopiesContinueIt)
{
    Random a(777), b(777);
    for (int k = 0; k < 1000; k++)
        ASSERT_EQ(a.getU32(), b.getU32()) << "step " << k;

    Random c(a);
    Random d(1);
    d = a;
    for (int k = 0; k < 100; k++)
    {
        U32 expected = a.getU32();
        ASSERT_EQ(c.getU32(), expected);
        ASSERT_EQ(d.getU32(), expected);
    }

    a.reset(5);
    b.reset(5);
    EXPECT_EQ(a.getU32(), b.getU32());
}

TEST(Random, ReadGivesLowBytesOfConsecutiveSteps)
{
    Random r(42), ref(42);
    U8 bytes[7] = {};
    EXPECT_EQ(r.read(bytes, 4), 4);
    for (int k = 0; k < 4; k++)
        EXPECT_EQ(bytes[k], (U8)ref.getU32()) << "byte " << k;

    // Nothing is read for a negative or zero size, and the sequence does not move.
    EXPECT_EQ(r.read(bytes, -3), 0);
    EXPECT_EQ(r.read(bytes, 0), 0);
    EXPECT_EQ(r.getU32(), ref.getU32());

    // Through the stream interface.
    InputStream& in = r;
    EXPECT_EQ(in.read(bytes, 7), 7);
    for (int k = 0; k < 7; k++)
        EXPECT_EQ(bytes[k], (U8)ref.getU32());
}

TEST(Random, NormalValuesComeInCachedPairs)
{
    // Seed 1: the first polar pair from steps 0x51190FCB, 0x161E2447 (F32), and the four first steps (F64).
    Random r(1);
    EXPECT_FLOAT_EQ(r.getF32Normal(), -0.25630366802215576f);
    EXPECT_FLOAT_EQ(r.getF32Normal(), -0.5786097645759583f);    // from the cache
    Random after(1);
    after.getU32();
    after.getU32();
    EXPECT_EQ(r.getU32(), after.getU32()) << "the pair used exactly two steps";

    Random d(1);
    EXPECT_DOUBLE_EQ(d.getF64Normal(), 1.5435469199221727);
    EXPECT_DOUBLE_EQ(d.getF64Normal(), -0.9139717748066707);
}

TEST(Random, ResetDropsTheCacheReseedKeepsIt)
{
    Random fresh(9);
    F32 first = fresh.getF32Normal();
    F32 second = fresh.getF32Normal();

    Random r(9);
    EXPECT_EQ(r.getF32Normal(), first);
    r.reset(9);
    EXPECT_EQ(r.getF32Normal(), first) << "reset must drop the cached partner";

    r.reseed(9);
    EXPECT_EQ(r.getF32Normal(), second) << "reseed keeps the cached partner";
    EXPECT_EQ(r.getF32Normal(), first);

    // The copy constructor starts without a cached value; assignment copies it.
    Random withCache(9);
    withCache.getF32Normal();
    Random copied(withCache);
    Random assigned(3);
    assigned = withCache;
    EXPECT_EQ(assigned.getF32Normal(), second);
    EXPECT_NE(copied.getF32Normal(), second);
}

TEST(Random, NormalValuesHaveUnitSpread)
{
    Random r(2024);
    const int n = 200000;
    F64 sum32 = 0, sq32 = 0, sum64 = 0, sq64 = 0;
    for (int k = 0; k < n; k++)
    {
        F32 a = r.getF32Normal();
        F64 b = r.getF64Normal();
        ASSERT_TRUE(std::isfinite(a) && std::isfinite(b));
        sum32 += a; sq32 += (F64)a * a;
        sum64 += b; sq64 += b * b;
    }
    EXPECT_NEAR(sum32 / n, 0.0, 0.01);
    EXPECT_NEAR(sq32 / n, 1.0, 0.02);
    EXPECT_NEAR(sum64 / n, 0.0, 0.01);
    EXPECT_NEAR(sq64 / n, 1.0, 0.02);
}

TEST(Random, DefaultSeedsDiffer)
{
    // Seeded from the tick counter: two generators made apart in time differ.
    Random a;
    Random b;
    bool differ = false;
    for (int k = 0; k < 4 && !differ; k++)
        differ = (a.getU32() != b.getU32());
    EXPECT_TRUE(differ);
}
