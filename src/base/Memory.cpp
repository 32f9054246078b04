// base/Memory.cpp: the counted allocator; replaces every global operator new and delete of the process.
#include "base/Memory.hpp"
#include "base/Error.hpp"

#include <malloc.h> // for malloc_usable_size

#include <atomic>
#include <cstdlib>
#include <new>

namespace FW
{

//------------------------------------------------------------------------
// The count is kept in atomics instead of under a lock: the replacement serves every library of the
// process (Mesa's compiler and rasteriser threads included), and a lock held by a thread that the
// fatal path suspends would stall the failing thread's own allocations. One shared atomic would
// still make every allocating thread fight over a cache line, so each thread adds to a shard of its
// own (threads beyond the shard count share them); the total is the sum. A block freed on another
// thread than it was allocated on moves bytes between shards, and the sum stays exact.

namespace
{
struct alignas(64) Shard
{
    std::atomic<S64> bytes{0};
};
} // namespace

static const int                s_numShards = 64;
static Shard                    s_shards[s_numShards];
static std::atomic<int>         s_nextShard{0};
static thread_local int         t_shard = -1;

static inline std::atomic<S64>& myShard(void)
{
    int i = t_shard;
    if (i < 0)
        t_shard = i = s_nextShard.fetch_add(1, std::memory_order_relaxed) & (s_numShards - 1);
    return s_shards[i].bytes;
}

// Large blocks (hash tables, image and mesh arrays) are rebuilt again and again at the same sizes.
// Left to its defaults, malloc maps each one afresh and trims the heap's top on free, so every
// rebuild pays a page fault per 4 KiB touched. Keep them in the heap instead; the usable sizes
// that are counted stay whatever malloc reports.
static const bool s_heapTuned = [] {
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    return true;
}();

static inline void countBlock(void* ptr, S64 sign)
{
    if (ptr)
        myShard().fetch_add(sign * (S64)malloc_usable_size(ptr), std::memory_order_relaxed);
}

// Called when malloc fails in a throwing allocation. Formats nothing on the heap. When another
// failure is already being reported, fail returns; this allocation then never returns (no caller
// is ready for a null from a throwing new): the failing thread ends the process, others park.
[[noreturn]] static void outOfMemory(void)
{
    fail("Out of memory!");
    failParkOrExit();
}

static void* allocate(size_t size)
{
    void* ptr = malloc(size ? size : 1);
    if (!ptr)
        outOfMemory();
    countBlock(ptr, 1);
    return ptr;
}

static void* allocateAligned(size_t size, size_t align)
{
    if (align < sizeof(void*))
        align = sizeof(void*);
    void* ptr = nullptr;
    if (posix_memalign(&ptr, align, size ? size : 1) != 0)
        return nullptr;
    countBlock(ptr, 1);
    return ptr;
}

static inline void release(void* ptr)
{
    if (!ptr)
        return;
    countBlock(ptr, -1);
    free(ptr);
}

//------------------------------------------------------------------------

void* trackedRealloc(void* ptr, size_t size)
{
    if (!ptr)
        return allocate(size);
    if (!size)
    {
        release(ptr);
        return nullptr;
    }
    S64 oldSize = (S64)malloc_usable_size(ptr);
    void* res = realloc(ptr, size);
    if (!res)
        outOfMemory();
    myShard().fetch_add((S64)malloc_usable_size(res) - oldSize, std::memory_order_relaxed);
    return res;
}

//------------------------------------------------------------------------

S64 getTrackedBytes(void)
{
    S64 sum = 0;
    for (const Shard& s : s_shards)
        sum += s.bytes.load(std::memory_order_relaxed);
    return sum;
}

//------------------------------------------------------------------------
} // namespace FW

// Referenced with -u by every program that links fw_base (src/base/CMakeLists.txt), so that this
// object file, and with it the replacement below, is always part of the link.
extern "C" const int fw_countedAllocatorAnchor = 1;

//------------------------------------------------------------------------
// The replacements. Sized deletes ignore the size: the usable size is what was counted.

void* operator new      (size_t size)                                   { return FW::allocate(size); }
void* operator new[]    (size_t size)                                   { return FW::allocate(size); }
void* operator new      (size_t size, const std::nothrow_t&) noexcept   { void* p = malloc(size ? size : 1); FW::countBlock(p, 1); return p; }
void* operator new[]    (size_t size, const std::nothrow_t&) noexcept   { void* p = malloc(size ? size : 1); FW::countBlock(p, 1); return p; }

void* operator new      (size_t size, std::align_val_t al)              { void* p = FW::allocateAligned(size, (size_t)al); if (!p) FW::outOfMemory(); return p; }
void* operator new[]    (size_t size, std::align_val_t al)              { void* p = FW::allocateAligned(size, (size_t)al); if (!p) FW::outOfMemory(); return p; }
void* operator new      (size_t size, std::align_val_t al, const std::nothrow_t&) noexcept { return FW::allocateAligned(size, (size_t)al); }
void* operator new[]    (size_t size, std::align_val_t al, const std::nothrow_t&) noexcept { return FW::allocateAligned(size, (size_t)al); }

void operator delete    (void* ptr) noexcept                                        { FW::release(ptr); }
void operator delete[]  (void* ptr) noexcept                                        { FW::release(ptr); }
void operator delete    (void* ptr, size_t) noexcept                                { FW::release(ptr); }
void operator delete[]  (void* ptr, size_t) noexcept                                { FW::release(ptr); }
void operator delete    (void* ptr, const std::nothrow_t&) noexcept                 { FW::release(ptr); }
void operator delete[]  (void* ptr, const std::nothrow_t&) noexcept                 { FW::release(ptr); }
void operator delete    (void* ptr, std::align_val_t) noexcept                      { FW::release(ptr); }
void operator delete[]  (void* ptr, std::align_val_t) noexcept                      { FW::release(ptr); }
void operator delete    (void* ptr, size_t, std::align_val_t) noexcept              { FW::release(ptr); }
void operator delete[]  (void* ptr, size_t, std::align_val_t) noexcept              { FW::release(ptr); }
void operator delete    (void* ptr, std::align_val_t, const std::nothrow_t&) noexcept { FW::release(ptr); }
void operator delete[]  (void* ptr, std::align_val_t, const std::nothrow_t&) noexcept { FW::release(ptr); }
