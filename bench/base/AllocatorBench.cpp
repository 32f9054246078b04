// bench/base/AllocatorBench.cpp: the counted operator new/delete against glibc's, on 1 and 8 threads.
//
// The counted allocator replaces operator new for the whole process, but libstdc++'s own definitions
// (malloc behind a null test and the new-handler loop, free behind delete) are still in its library: the
// peer calls those, found by name, so both sides are the operator new a program gets, through the same
// call. A third set calls malloc and free with nothing around them, the floor that neither can beat.
#include "base/Memory.hpp"
#include "platform/DynamicLibrary.hpp"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <thread>

using namespace FW;

namespace
{
typedef void* (*AllocFn)(size_t);
typedef void  (*ReleaseFn)(void*, size_t);    // the size is ignored where the function takes none

void* plainMalloc(size_t n)             { return malloc(n); }
void  plainFree(void* p, size_t)        { free(p); }

struct Peer
{
    AllocFn     alloc   = nullptr;
    ReleaseFn   release = nullptr;
    Peer(void)
    {
        void* lib = platform::openLibrary("libstdc++.so.6");
        alloc = (AllocFn)platform::findLibrarySymbol(lib, "_Znwm");         // operator new(size_t)
        // operator delete(void*): libstdc++'s sized form would call it through the PLT, which leads to ours here;
        // the plain form calls free itself, one hop shorter than a sized delete of a program without ours.
        release = (ReleaseFn)platform::findLibrarySymbol(lib, "_ZdlPv");
        if (!alloc || !release)
        {
            std::fprintf(stderr, "AllocatorBench: expected libstdc++'s operator new and delete, got none\n");
            std::abort();
        }
    }
};
const Peer& peer(void) { static Peer p; return p; }

// glibc's malloc skips its atomics and arena locks until the process starts its first thread, and never goes
// back. Without this, every one-thread row timed before any eight-thread row (or alone) ran up to twice as
// fast as after one, and the answer depended on the order. Every program here has threads (Mesa's, the audio
// thread), so every row runs in that state, whichever order the rows come in.
const bool g_multiThreaded = [] {
    std::thread([] {}).join();
    return true;
}();

// Calls through volatile pointers keep the compiler from pairing away or inlining any side.
// Ours is called straight, as libstdc++'s is; a delete expression of a complete type calls the sized form.
AllocFn   volatile g_countedNew     = static_cast<AllocFn>(&::operator new);
ReleaseFn volatile g_countedDelete  = static_cast<ReleaseFn>(&::operator delete);
AllocFn   volatile g_glibcNew       = peer().alloc;
ReleaseFn volatile g_glibcDelete    = peer().release;
AllocFn   volatile g_malloc         = plainMalloc;
ReleaseFn volatile g_free           = plainFree;

// One block allocated and released at once: the fast path of both allocators.
//
// Which path glibc takes for a block past its thread cache depends on what lies around it: next to the heap's top,
// each release merges it into the top and each allocation splits it off again (with consolidation on the way);
// between blocks in use it goes to a bin and comes straight back. Left alone, the layout that the benchmark
// library's own allocations happened to leave decided it, and differed between the processes of the two sides
// (the 4096-byte row: 0.93-0.96 from that alone). The block in use after the first one makes every side start
// from the second case, the usual one in a program's heap: a block freed between blocks in use.
void pairLoop(benchmark::State& state, AllocFn volatile& alloc, ReleaseFn volatile& release)
{
    size_t size = (size_t)state.range(0);
    void* first = alloc(size);
    void* after = alloc(size);  // after the first, or elsewhere when the first filled a gap: never top then
    release(first, size);
    for (auto _ : state)
    {
        void* p = alloc(size);
        benchmark::DoNotOptimize(p);
        release(p, size);
    }
    release(after, size);
    state.SetItemsProcessed(state.iterations());
}

// 256 live blocks of mixed sizes, freed in another order: bins and the counter both get work.
void batchLoop(benchmark::State& state, AllocFn volatile& alloc, ReleaseFn volatile& release)
{
    size_t size = (size_t)state.range(0);
    void* blocks[256];
    for (auto _ : state)
    {
        for (int i = 0; i < 256; i++)
            blocks[i] = alloc(size + (size_t)(i % 7) * 8);
        for (int i = 0; i < 256; i++)
        {
            int j = (i * 37) & 255;
            release(blocks[j], size + (size_t)(j % 7) * 8);
        }
    }
    state.SetItemsProcessed(state.iterations() * 256);
}

// The counted side must really be counting, and the peer must not be, or the comparison is void. Checked once
// before main, while no other thread allocates: in an eight-thread row the other threads are already in their
// loops while thread 0 would check, and their blocks moved the total under it.
const bool g_countingChecked = [] {
    S64 before = getTrackedBytes();
    void* p = g_countedNew(64);
    S64 counted = getTrackedBytes() - before - (S64)malloc_usable_size(p);
    g_countedDelete(p, 64);
    void* q = g_glibcNew(64);
    S64 uncounted = getTrackedBytes() - before;
    g_glibcDelete(q, 64);
    return counted == 0 && uncounted == 0 && getTrackedBytes() == before;
}();

void setUp(benchmark::State& state)
{
    if (state.thread_index() == 0 && !g_countingChecked)
        state.SkipWithError("expected the counted new to count its block and libstdc++'s not to");
}

void BM_CountedAllocator_NewDelete(benchmark::State& state) { setUp(state); pairLoop(state, g_countedNew, g_countedDelete); }
void BM_GlibcMalloc_NewDelete(benchmark::State& state)      { setUp(state); pairLoop(state, g_glibcNew, g_glibcDelete); }
void BM_BareMalloc_NewDelete(benchmark::State& state)       { pairLoop(state, g_malloc, g_free); }
void BM_CountedAllocator_Batch(benchmark::State& state)     { setUp(state); batchLoop(state, g_countedNew, g_countedDelete); }
void BM_GlibcMalloc_Batch(benchmark::State& state)          { setUp(state); batchLoop(state, g_glibcNew, g_glibcDelete); }
void BM_BareMalloc_Batch(benchmark::State& state)           { batchLoop(state, g_malloc, g_free); }
} // namespace

BENCHMARK(BM_CountedAllocator_NewDelete)->Arg(16)->Arg(64)->Arg(256)->Arg(4096)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_GlibcMalloc_NewDelete)->Arg(16)->Arg(64)->Arg(256)->Arg(4096)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_BareMalloc_NewDelete)->Arg(16)->Arg(64)->Arg(256)->Arg(4096)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_CountedAllocator_Batch)->Arg(16)->Arg(256)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_GlibcMalloc_Batch)->Arg(16)->Arg(256)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_BareMalloc_Batch)->Arg(16)->Arg(256)->Threads(1)->Threads(8)->UseRealTime();
