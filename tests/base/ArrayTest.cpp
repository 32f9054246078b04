// base/ArrayTest.cpp: FW::Array growth, element handling and aliasing.
#include "base/Array.hpp"

#include "base/Math.hpp"
#include "base/String.hpp"
#include "support/Output.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>


using namespace FW;

namespace
{

// Checks FW::Array through its sizes, capacities, contents and the references its elements hold.
// The first tests fix the growth rule and the cases where an operation's source lies in the array
// itself; later ones follow element lifetime and index ranges. A random run then mirrors the
// operations on a std::vector, and a last test overflows the size. The byte structs exist only to
// give elements of chosen sizes.
struct Bytes12 { char b[12]; };
struct Bytes20 { char b[20]; };
struct Bytes24 { char b[24]; };
struct Bytes40 { char b[40]; };
struct Bytes56 { char b[56]; };
struct Bytes104 { char b[104]; };
struct Bytes300 { char b[300]; };

// Converts by pointer and length, so that results compare directly with literals and with the
// std::string reference.
std::string text(const String& s)
{
    return std::string(s.getPtr(), (size_t)s.getLength());
}

} // namespace

// The expected quantum is 256 bytes divided by the element size, rounded down but at least 1. For
// 20 bytes, 256 / 20 = 12.8 gives 12; for 300 bytes the division gives 0, and a quantum of 0 would
// leave nothing to grow by.
TEST(Array, GrowthQuantumPerElementSize)
{
    EXPECT_EQ(Array<char>::getQuantum(), 256);
    EXPECT_EQ(Array<U8>::getQuantum(), 256);
    EXPECT_EQ(Array<S32>::getQuantum(), 64);
    EXPECT_EQ(Array<void*>::getQuantum(), 32);
    EXPECT_EQ(Array<Vec2i>::getQuantum(), 32);
    EXPECT_EQ(Array<Vec3f>::getQuantum(), 21);
    EXPECT_EQ(Array<String>::getQuantum(), 16);
    EXPECT_EQ(Array<Bytes12>::getQuantum(), 21);
    EXPECT_EQ(Array<Bytes20>::getQuantum(), 12);
    EXPECT_EQ(Array<Bytes24>::getQuantum(), 10);
    EXPECT_EQ(Array<Bytes40>::getQuantum(), 6);
    EXPECT_EQ(Array<Bytes56>::getQuantum(), 4);
    EXPECT_EQ(Array<Bytes104>::getQuantum(), 2);
    EXPECT_EQ(Array<Bytes300>::getQuantum(), 1) << "elements over 256 bytes still grow";
}

TEST(Array, CapacitySequences)
{
    Array<S32> ints;
    EXPECT_EQ(ints.getCapacity(), 0);
    EXPECT_EQ(ints.getPtr(), nullptr);
    std::vector<S32> seen;
    // 129 adds cross each limit once: the first allocates 64, the 65th doubles that to 128 and the
    // 129th to 256. seen records a capacity only when it changes.
    for (S32 i = 0; i < 129; i++)
    {
        ints.add(i);
        if (seen.empty() || seen.back() != ints.getCapacity())
            seen.push_back(ints.getCapacity());
    }
    EXPECT_EQ(seen, (std::vector<S32>{ 64, 128, 256 }));

    Array<String> strings;
    seen.clear();
    for (S32 i = 0; i < 17; i++)
    {
        strings.add(String("s"));
        if (seen.empty() || seen.back() != strings.getCapacity())
            seen.push_back(strings.getCapacity());
    }
    EXPECT_EQ(seen, (std::vector<S32>{ 16, 32 }));

    S32 values[10] = { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 };
    Array<S32> exact(values, 10);
    EXPECT_EQ(exact.getCapacity(), 10);
    EXPECT_EQ(exact[9], 9);
    exact.set(values, -3);
    EXPECT_EQ(exact.getSize(), 0) << "a negative count is clamped";
    EXPECT_EQ(exact.getCapacity(), 0);

    Array<Bytes300> large;
    // With a quantum of 1 the capacity runs 1, 2, 4, 8, so the fifth element needs 8.
    for (S32 i = 0; i < 5; i++)
        large.add(Bytes300{});
    EXPECT_EQ(large.getCapacity(), 8);

    // A copy is sized to the 129 elements, not to the source's capacity of 256.
    Array<S32> copy(ints);
    EXPECT_EQ(copy.getCapacity(), 129);
    EXPECT_EQ(copy[128], 128);
}

TEST(Array, AddingItsOwnElementAcrossGrowth)
{
    Array<String> strings;
    for (S32 i = 0; i < 16; i++)
        strings.add(String("element ") + String(std::to_string(i).c_str()));
    // The case depends on a full array: with room to spare the next add would not reallocate, and
    // the test would prove nothing.
    ASSERT_EQ(strings.getSize(), strings.getCapacity());
    strings.add(strings[3]); // the block that holds the source is released by this add
    EXPECT_EQ(text(strings.getLast()), "element 3");

    Array<S32> ints;
    // 64 is the quantum for S32, so the next add has to grow while its source, 5 * 3 = 15, is in
    // the old block.
    for (S32 i = 0; i < 64; i++)
        ints.add(i * 3);
    ints.add(ints[5]);
    EXPECT_EQ(ints.getLast(), 15);

    Array<String> doubled;
    doubled.add("a");
    doubled.add("b");
    doubled.add(doubled);
    // The array is a b a b here. Replacing the b at index 1 with the whole array gives a, then a b
    // a b, then the remaining a b: seven elements.
    doubled.replace(1, 2, doubled);
    ASSERT_EQ(doubled.getSize(), 7);
    const char* expected[] = { "a", "a", "b", "a", "b", "a", "b" };
    for (S32 i = 0; i < 7; i++)
        EXPECT_EQ(text(doubled[i]), expected[i]) << "element " << i;

    doubled.insert(0, doubled[6]);
    EXPECT_EQ(text(doubled[0]), "b");
    // After the insert the array is b a a b a b a b, so the three elements from index 2 are a b a.
    // They are both the source and part of what set overwrites.
    doubled.set(doubled.getPtr(2), 3);
    ASSERT_EQ(doubled.getSize(), 3);
    EXPECT_EQ(text(doubled[0]), "a");
    EXPECT_EQ(text(doubled[2]), "a");
}

TEST(Array, RemovedElementsReleaseWhatTheyHold)
{
    auto shared = std::make_shared<int>(5);
    Array<std::shared_ptr<int>> a;
    for (S32 i = 0; i < 4; i++)
        a.add(shared);
    // Four elements and the local variable each hold a reference.
    EXPECT_EQ(shared.use_count(), 5);
    a.remove(0);
    EXPECT_EQ(shared.use_count(), 4);
    // Two of the three remaining elements go and one empty slot comes, which leaves the last
    // element and the local variable as holders.
    a.replace(0, 2, 1);
    EXPECT_EQ(shared.use_count(), 2) << "the new slot holds a default value, not a moved copy";
    EXPECT_EQ(a[0], nullptr);
    a.removeLast();
    a.clear();
    EXPECT_EQ(shared.use_count(), 1);
    a.add(shared);
    a.reset();
    EXPECT_EQ(shared.use_count(), 1);
    EXPECT_EQ(a.getCapacity(), 0);
}

TEST(Array, ReplaceHandsOutDefaultSlots)
{
    Array<S32> a;
    for (S32 i = 0; i < 6; i++)
        a.add(i);
    // Ranges are half open: indices 1 and 2 are removed, and the returned pointer addresses the
    // first of the four new slots.
    S32* slots = a.replace(1, 3, 4); // 0 [ . . . . ] 3 4 5
    for (S32 i = 0; i < 4; i++)
        slots[i] = 10 + i;
    EXPECT_EQ(std::vector<S32>(a.begin(), a.end()), (std::vector<S32>{ 0, 10, 11, 12, 13, 3, 4, 5 }));
    // Removes indices 2 to 5, the values 11, 12, 13 and 3.
    a.remove(2, 6);
    EXPECT_EQ(std::vector<S32>(a.begin(), a.end()), (std::vector<S32>{ 0, 10, 4, 5 }));
    // The last element, 5, fills the gap instead of the rest moving down, so the order changes.
    EXPECT_EQ(a.removeSwap(0), 0);
    EXPECT_EQ(std::vector<S32>(a.begin(), a.end()), (std::vector<S32>{ 5, 10, 4 }));
    EXPECT_EQ(a.indexOf(4), 2);
    EXPECT_EQ(a.removeItem(10), 1);
    EXPECT_EQ(a.lastIndexOf(7), -1);

    Array<String> s;
    s.reset(3);
    EXPECT_EQ(s.getSize(), 3);
    EXPECT_EQ(s.getCapacity(), 3);
    EXPECT_EQ(s[2].getLength(), 0);
    // Growth goes by doublings of the quantum 16, so 20 elements get 32, although reset(3)
    // allocated exactly 3.
    s.resize(20);
    EXPECT_EQ(s.getCapacity(), 32);
    s.compact();
    EXPECT_EQ(s.getCapacity(), 20);
    s.setCapacity(5);
    EXPECT_EQ(s.getCapacity(), 20) << "setCapacity never drops elements";
}

TEST(Array, RandomOperationsMatchVector)
{
    // The fixed seed gives the same sequence on each run, so a failing step number can be
    // reproduced.
    std::mt19937 rng(1234);
    Array<String> a;
    std::vector<std::string> ref;
    // Gives 0 to n, both included. n must not be -1, which would make the divisor 0; hence the
    // cases that pick an existing element leave early when the array is empty.
    auto pick = [&](S32 n) { return (S32)(rng() % (U32)(n + 1)); };

    for (S32 step = 0; step < 4000; step++)
    {
        S32 size = (S32)ref.size();
        switch (rng() % 8)
        {
        case 0: case 1:
        {
            std::string v = std::to_string(step);
            a.add(String(v.c_str()));
            ref.push_back(v);
            break;
        }
        case 2:
        {
            if (!size) break;
            S32 i = pick(size - 1);
            a.add(a[i]);
            ref.push_back(ref[(size_t)i]);
            break;
        }
        case 3:
        {
            S32 start = pick(size);
            // end lies between start and size, so empty ranges and replacing at the very end also
            // occur.
            S32 end = start + pick(size - start);
            S32 n = pick(5);
            String* slots = a.replace(start, end, n);
            std::vector<std::string> fresh;
            for (S32 k = 0; k < n; k++)
            {
                // A new slot must be empty even where it reuses the place of a removed string.
                EXPECT_EQ(slots[k].getLength(), 0);
                std::string v = std::to_string(step * 10 + k);
                slots[k] = String(v.c_str());
                fresh.push_back(v);
            }
            ref.erase(ref.begin() + start, ref.begin() + end);
            ref.insert(ref.begin() + start, fresh.begin(), fresh.end());
            break;
        }
        case 4:
        {
            if (!size) break;
            S32 start = pick(size - 1);
            S32 end = start + pick(size - start);
            S32 from = pick(size - 1);
            S32 num = pick(size - from);
            a.replace(start, end, a.getPtr(from), num);
            // Copied before the erase because the source range may overlap the replaced one, and a
            // vector cannot insert a range of its own elements.
            std::vector<std::string> src(ref.begin() + from, ref.begin() + from + num);
            ref.erase(ref.begin() + start, ref.begin() + end);
            ref.insert(ref.begin() + start, src.begin(), src.end());
            break;
        }
        case 5:
        {
            if (!size) break;
            S32 i = pick(size - 1);
            EXPECT_EQ(text(a.remove(i)), ref[(size_t)i]);
            ref.erase(ref.begin() + i);
            break;
        }
        case 6:
        {
            // Can shrink to nothing or grow by up to three; both containers fill new places with
            // empty strings.
            S32 n = pick(size + 3);
            a.resize(n);
            ref.resize((size_t)n);
            break;
        }
        case 7:
            // A copy assigned back must change nothing, so ref is left alone. It runs in about one
            // of 160 steps.
            if (rng() % 20 == 0)
            {
                Array<String> copy(a);
                a = copy;
            }
            break;
        }
        // Stops at the first difference in size, since later steps use the same indices for both
        // containers. The full contents are compared after the loop.
        ASSERT_EQ(a.getSize(), (S32)ref.size()) << "step " << step;
        ASSERT_LE(a.getSize(), a.getCapacity());
    }
    for (size_t i = 0; i < ref.size(); i++)
        EXPECT_EQ(text(a[(S32)i]), ref[i]) << "element " << i;
}

// One element plus 0x7FFFFFFF makes 2^31, one more than an S32 holds, so the add must end the
// process instead of wrapping to a negative size. The child's stdout is redirected because gtest
// matches the message against stderr.
TEST(Array, SizesPastS32AreOutOfMemory)
{
    EXPECT_EXIT(
    {
        stdoutToStderr();
        Array<U8> a;
        a.add(1);
        a.add(nullptr, 0x7FFFFFFF);
    },
    testing::ExitedWithCode(1), "Out of memory!");
}
