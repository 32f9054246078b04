// tests/base/MemoryTest.cpp: the counted allocator behind every operator new of the process.
#include "base/Memory.hpp"
#include "platform/Memory.hpp"
#include "support/Output.hpp"

#include <gtest/gtest.h>

#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <vector>

// Under AddressSanitizer a huge malloc must fail with null, as glibc's does, and not abort.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

using namespace FW;

namespace
{
// Exercises the replaced operator new and delete together with trackedRealloc, always by comparing
// getTrackedBytes before and after. The count is process-wide, so the tests look at differences
// from a baseline and never at absolute values. While a block lives, the difference must equal
// malloc_usable_size, not the requested size, and it must return to zero once everything is freed.
// Later tests move blocks between threads and past thread ends, and the last ones cover requests
// the heap cannot meet.
void* volatile g_sink; // keeps the optimiser from pairing away new and delete

// Death tests match the child's stderr, and fatal messages go to stdout: join them, fully buffered,
}

TEST(Memory, NewAndDeleteLeaveTheCountUnchanged)
{
    S64 before = getTrackedBytes();
    char* p = new char[100];
    g_sink = p;
    S64 during = getTrackedBytes();
    EXPECT_EQ((S64)malloc_usable_size(p), during - before) << "expected the usable size to be counted";
    EXPECT_GE(during - before, 100);
    delete[] p;
    EXPECT_EQ(before, getTrackedBytes());
}

// Operator new must return a non-null pointer even for zero bytes, and that block still occupies
// heap, so the count has to rise by more than 0.
TEST(Memory, ZeroByteNewCountsTheUsableSize)
{
    S64 before = getTrackedBytes();
    void* p = operator new(0);
    g_sink = p;
    ASSERT_NE(nullptr, p);
    EXPECT_EQ((S64)malloc_usable_size(p), getTrackedBytes() - before);
    EXPECT_GT(getTrackedBytes() - before, 0);
    operator delete(p);
    EXPECT_EQ(before, getTrackedBytes());
}

TEST(Memory, EveryFormOfNewAndDeleteIsCounted)
{
    // An alignment of 128 is above what plain operator new guarantees, so the new and delete
    // expressions on this type select the std::align_val_t overloads.
    struct alignas(128) Wide { char bytes[128]; };
    struct Case { const char* name; void* (*alloc)(); void (*release)(void*); size_t align; };
    // Each row pairs an allocation with its matching release form. The lambdas capture nothing,
    // which is what lets them convert to plain function pointers. An align of 1 makes the
    // alignment check pass for any address.
    static const Case cases[] = {
        { "plain",          [] { return operator new(40); },                                    [](void* p) { operator delete(p); },                        1 },
        { "array",          [] { return operator new[](40); },                                  [](void* p) { operator delete[](p); },                      1 },
        { "sized delete",   [] { return operator new(40); },                                    [](void* p) { operator delete(p, (size_t)40); },            1 },
        { "nothrow",        [] { return operator new(40, std::nothrow); },                      [](void* p) { operator delete(p, std::nothrow); },          1 },
        { "nothrow array",  [] { return operator new[](40, std::nothrow); },                    [](void* p) { operator delete[](p, std::nothrow); },        1 },
        { "aligned",        [] { return operator new(40, std::align_val_t(64)); },              [](void* p) { operator delete(p, std::align_val_t(64)); },  64 },
        { "aligned array",  [] { return operator new[](40, std::align_val_t(256)); },           [](void* p) { operator delete[](p, std::align_val_t(256)); }, 256 },
        { "aligned sized",  [] { return operator new(40, std::align_val_t(64)); },              [](void* p) { operator delete(p, (size_t)40, std::align_val_t(64)); }, 64 },
        { "aligned nothrow",[] { return operator new(40, std::align_val_t(64), std::nothrow); },[](void* p) { operator delete(p, std::align_val_t(64), std::nothrow); }, 64 },
        { "new expression over-aligned", [] { return (void*)new Wide; },                        [](void* p) { delete (Wide*)p; },                           128 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        S64 before = getTrackedBytes();
        void* p = c.alloc();
        g_sink = p;
        ASSERT_NE(nullptr, p);
        EXPECT_EQ(0u, (uintptr_t)p % c.align) << "expected alignment " << c.align;
        EXPECT_EQ((S64)malloc_usable_size(p), getTrackedBytes() - before);
        c.release(p);
        EXPECT_EQ(before, getTrackedBytes());
    }
}

TEST(Memory, StandardLibraryAllocationsAreCounted)
{
    S64 before = getTrackedBytes();
    {
        // The inner scope destroys the vector before the final comparison, so its buffer must have
        // been both added and subtracted.
        std::vector<int> v(1000);
        EXPECT_GE(getTrackedBytes() - before, (S64)(1000 * sizeof(int)));
    }
    EXPECT_EQ(before, getTrackedBytes());
}

TEST(Memory, TrackedReallocFollowsTheBlock)
{
    S64 before = getTrackedBytes();
    // A null block makes this a plain allocation.
    char* p = (char*)trackedRealloc(nullptr, 10);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ((S64)malloc_usable_size(p), getTrackedBytes() - before);
    for (int i = 0; i < 10; i++)
        p[i] = (char)i;

    // The old size must leave the count as the new one enters: the difference is the usable size
    // of the grown block alone, not the sum of both.
    p = (char*)trackedRealloc(p, 100000);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ((S64)malloc_usable_size(p), getTrackedBytes() - before);
    for (int i = 0; i < 10; i++)
        EXPECT_EQ((char)i, p[i]) << "expected the contents to be kept at " << i;

    // Size 0 frees the block and returns null.
    EXPECT_EQ(nullptr, trackedRealloc(p, 0));
    EXPECT_EQ(before, getTrackedBytes());
}

TEST(Memory, CountIsExactUnderThreads)
{
    S64 before = getTrackedBytes();
    // Holds the threads back until all eight have been created, so that their allocations overlap
    // instead of running one thread after another.
    std::atomic<bool> go{false};
    std::thread threads[8];
    for (int t = 0; t < 8; t++)
        threads[t] = std::thread([&go, t] {
            while (!go.load())
                std::this_thread::yield();
            std::vector<void*> blocks;
            // Sizes run from 16 to 515 bytes and are shifted by the thread number: i = 1 in thread
            // 2 gives 16 + 9 = 25.
            for (int i = 0; i < 2000; i++)
                blocks.push_back(operator new((size_t)(16 + (i * 7 + t) % 500)));
            for (void* b : blocks)
                operator delete(b);
        });
    go.store(true);
    for (std::thread& th : threads)
        th.join();
    // Compared only after the joins, when no thread can still be changing the count.
    EXPECT_EQ(before, getTrackedBytes());
}

TEST(Memory, CountsTheUsableSizeOfEveryKindOfBlock)
{
    // Small, binned, large, mapped (past any mapping threshold) and aligned blocks, and blocks grown and
    // shrunk in place: each is counted by what malloc reports for it, however the count reads the size.
    struct Case { const char* name; void* (*alloc)(); };
    // On 64-bit glibc the 24 and 25 byte requests fall on either side of a chunk size boundary, so
    // they get different usable sizes. The realloc rows nest two calls, and only the final block
    // may remain counted.
    static const Case cases[] = {
        { "1 byte",         [] { return operator new(1); } },
        { "24 bytes",       [] { return operator new(24); } },
        { "25 bytes",       [] { return operator new(25); } },
        { "1032 bytes",     [] { return operator new(1032); } },
        { "100 KiB",        [] { return operator new(100 << 10); } },
        { "96 MiB, mapped", [] { return operator new((size_t)96 << 20); } },
        { "4 KiB aligned",  [] { return operator new(300, std::align_val_t(4096)); } },
        { "realloc grown",  [] { return trackedRealloc(trackedRealloc(nullptr, 40), 70000); } },
        { "realloc shrunk", [] { return trackedRealloc(trackedRealloc(nullptr, 5000), 50); } },
        { "realloc mapped", [] { return trackedRealloc(trackedRealloc(nullptr, 5000), (size_t)80 << 20); } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        S64 before = getTrackedBytes();
        void* p = c.alloc();
        g_sink = p;
        ASSERT_NE(nullptr, p);
        EXPECT_EQ((S64)malloc_usable_size(p), getTrackedBytes() - before);
        // The size word in front of a block is read only where the platform layer says it can be;
        // elsewhere this comparison is skipped.
        if (platform::usableSizeInHeader())
        {
            EXPECT_EQ(malloc_usable_size(p), platform::usableSizeFromHeader(p)) << "expected the size word to give the usable size";
        }
        // Also frees blocks that came from operator new, the aligned ones included, so both
        // interfaces must share one allocator and one count.
        trackedRealloc(p, 0);
        EXPECT_EQ(before, getTrackedBytes());
    }
}

// The expected answer depends on the build: AddressSanitizer replaces malloc with its own, whose
// blocks do not carry glibc's chunk header.
TEST(Memory, SizeWordIsReadOnlyFromGlibcsOwnMalloc)
{
#if defined(__SANITIZE_ADDRESS__)
    EXPECT_FALSE(platform::usableSizeInHeader()) << "expected the sanitizer's malloc to be asked for every size";
#else
    EXPECT_TRUE(platform::usableSizeInHeader()) << "expected glibc's size word to be read directly";
#endif
}

namespace
{
// Frees its block when its thread ends, after the allocator has handed the thread's shard back.
struct ThreadEndRelease
{
    // Stays null in a thread that never stores a block, and operator delete on null does nothing.
    void* block = nullptr;
    ~ThreadEndRelease() { operator delete(block); }
};
thread_local ThreadEndRelease t_endRelease;
} // namespace

TEST(Memory, CountIsExactAcrossThreadEndsAndSharedShards)
{
    // The baseline is taken before the vectors exist, so their own buffers have to be gone again
    // by the final comparison.
    S64 before = getTrackedBytes();
    // More threads one after another than there are shards: each ends holding a balance, which its
    // shard's next owner carries on; blocks move between threads both ways.
    std::vector<void*> kept;
    // This block is passed along: each thread frees the one it was handed and leaves a new one for
    // the next, and the main thread frees the last.
    void* fromMain = operator new(333);
    for (int t = 0; t < 300; t++)
    {
        void* made = nullptr;
        std::thread([&made, &fromMain, t] {
            // Objects with thread storage are destroyed in reverse order of construction, so
            // touching this one first makes its destructor run after those of any constructed
            // later.
            ThreadEndRelease& end = t_endRelease;           // constructed before this thread's first allocation
            made = operator new((size_t)(24 + t));
            operator delete(fromMain);
            fromMain = operator new(333);
            end.block = operator new((size_t)(100 + t));    // freed after the thread's shard went back
        }).join();
        // Freed by the main thread at the end, so these bytes are added in one thread and
        // subtracted in another.
        kept.push_back(made);
    }
    // More threads at once than there are shards: the rest share one, with atomic adds.
    std::atomic<int> started{0};
    std::vector<std::thread> crowd;
    for (int t = 0; t < 300; t++)
        crowd.emplace_back([&started] {
            started++;
            // Nobody goes on until all 300 have started, which guarantees that they are alive at
            // the same time.
            while (started.load() < 300)
                std::this_thread::yield();
            // Too long for the string's internal buffer, so it allocates through operator new as
            // well.
            std::string s(1000, 'x');
            std::vector<void*> blocks;
            for (int i = 0; i < 200; i++)
                blocks.push_back(operator new((size_t)(16 + i * 3)));
            for (void* b : blocks)
                operator delete(b);
        });
    for (std::thread& th : crowd)
        th.join();
    // Clearing destroys the thread objects but keeps the vector's capacity, which would still be
    // counted; shrink_to_fit gives that storage back too.
    crowd.clear();
    crowd.shrink_to_fit();
    for (void* p : kept)
        operator delete(p);
    operator delete(fromMain);
    kept.clear();
    kept.shrink_to_fit();
    EXPECT_EQ(before, getTrackedBytes());
}

TEST(Memory, NothrowNewReturnsNullWhenTheHeapIsExhausted)
{
    S64 before = getTrackedBytes();
    // Half the address range can never be satisfied. The failed request must leave the count as it
    // was.
    void* p = operator new(SIZE_MAX / 2, std::nothrow);
    EXPECT_EQ(nullptr, p);
    EXPECT_EQ(before, getTrackedBytes());
}

TEST(Memory, ExhaustedHeapIsFatal)
{
    // The statement runs in a child process, so its exit does not end the test run. Output is
    // redirected first because the pattern is matched against stderr. Plain operator new is
    // expected to print and exit here, not to throw std::bad_alloc.
    EXPECT_EXIT({ stdoutToStderr(); g_sink = operator new(SIZE_MAX / 2); }, testing::ExitedWithCode(1), "\nOut of memory!\n");
    EXPECT_EXIT({ stdoutToStderr(); g_sink = operator new[](SIZE_MAX / 2, std::align_val_t(64)); }, testing::ExitedWithCode(1), "\nOut of memory!\n");
    // The inner call succeeds, so the failure happens while growing a live block and not on a
    // first allocation.
    EXPECT_EXIT({ stdoutToStderr(); g_sink = trackedRealloc(trackedRealloc(nullptr, 8), SIZE_MAX / 2); }, testing::ExitedWithCode(1), "\nOut of memory!\n");
}
