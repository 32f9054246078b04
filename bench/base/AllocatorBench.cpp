// bench/base/AllocatorBench.cpp: the counted operator new/delete against glibc's malloc/free, on 1 and 8 threads.
//
// The counted allocator replaces operator new for the whole process, so glibc's own operator new
// cannot run beside it here. libstdc++'s operator new is malloc plus a null test, so calling malloc
// and free directly (through the same non-inlined call shape) is the un-replaced baseline.
#include "base/Memory.hpp"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdlib>
#include <new>
#include <vector>

using namespace FW;

namespace
{
// Calls through volatile pointers keep the compiler from pairing away or inlining either side.
void* (*volatile g_new)(size_t)  = [](size_t n) { return operator new(n); };
void  (*volatile g_delete)(void*) = [](void* p) { operator delete(p); };
void* (*volatile g_malloc)(size_t) = [](size_t n) { return malloc(n); };
void  (*volatile g_free)(void*)    = [](void* p) { free(p); };

// One block allocated and released at once: the fast path of both allocators.
template <void* (*volatile* Alloc)(size_t), void (*volatile* Release)(void*)>
void pairLoop(benchmark::State& state)
{
    size_t size = (size_t)state.range(0);
    for (auto _ : state)
    {
        void* p = (*Alloc)(size);
        benchmark::DoNotOptimize(p);
        (*Release)(p);
    }
    state.SetItemsProcessed(state.iterations());
}

// 256 live blocks of mixed sizes, freed in another order: bins and the counter both get work.
template <void* (*volatile* Alloc)(size_t), void (*volatile* Release)(void*)>
void batchLoop(benchmark::State& state)
{
    size_t size = (size_t)state.range(0);
    void* blocks[256];
    for (auto _ : state)
    {
        for (int i = 0; i < 256; i++)
            blocks[i] = (*Alloc)(size + (size_t)(i % 7) * 8);
        for (int i = 0; i < 256; i++)
            (*Release)(blocks[(i * 37) & 255]);
    }
    state.SetItemsProcessed(state.iterations() * 256);
}

void checkOnce(void)
{
    // The counted side must really be counting, or the comparison is void.
    S64 before = getTrackedBytes();
    void* p = (*g_new)(64);
    if (getTrackedBytes() - before != (S64)malloc_usable_size(p))
        abort();
    (*g_delete)(p);
    if (getTrackedBytes() != before)
        abort();
}

void BM_CountedAllocator_NewDelete(benchmark::State& state)     { if (state.threads() == 1) checkOnce(); pairLoop<&g_new, &g_delete>(state); }
void BM_GlibcMalloc_NewDelete(benchmark::State& state)          { pairLoop<&g_malloc, &g_free>(state); }
void BM_CountedAllocator_Batch(benchmark::State& state)         { batchLoop<&g_new, &g_delete>(state); }
void BM_GlibcMalloc_Batch(benchmark::State& state)              { batchLoop<&g_malloc, &g_free>(state); }
} // namespace

BENCHMARK(BM_CountedAllocator_NewDelete)->Arg(16)->Arg(64)->Arg(256)->Arg(4096)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_GlibcMalloc_NewDelete)->Arg(16)->Arg(64)->Arg(256)->Arg(4096)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_CountedAllocator_Batch)->Arg(16)->Arg(256)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_GlibcMalloc_Batch)->Arg(16)->Arg(256)->Threads(1)->Threads(8)->UseRealTime();
