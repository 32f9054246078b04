// base/Memory.cpp: the counted allocator; replaces every global operator new and delete of the process.
#include "base/Memory.hpp"
#include "base/Error.hpp"
#include "platform/Memory.hpp"


#include <atomic>
#include <cstdlib>
#include <new>

#define FW_ALLOC_INLINE inline __attribute__((always_inline))

namespace FW
{

//------------------------------------------------------------------------
// The count is kept without a lock: the replacement serves every library of the process (Mesa's
// compiler and rasteriser threads included), and a lock held by a thread that the fatal path suspends
// would stall the failing thread's own allocations. Nor is it one shared atomic, which makes every
// allocating thread fight over a cache line and pays a locked add per call even on one thread.
//
// Each thread claims a shard of its own at its first allocation and is the only writer of it while it
// holds it, so it updates it with a plain load and store; getTrackedBytes sums every shard with relaxed
// loads, so the total is exact whenever no allocation is in flight. A block freed on another thread
// than the one that made it moves bytes between shards, which leaves the sum right. When the thread
// ends it hands the shard back with its balance, so the next owner continues from it. Threads that
// find no free shard, or allocate after their shard went back, add to one shared shard with atomic adds.

namespace
{
struct alignas(128) Shard   // two lines: the adjacent-line prefetcher must not pair two owners
{
    std::atomic<S64>    bytes{0};
    std::atomic<bool>   owned{false};
};

enum ShardState : U8 { Shard_None, Shard_Own, Shard_Shared };

struct ShardRelease
{
    ~ShardRelease();
};
} // namespace

static const int                s_numShards = 256;
static Shard                    s_shards[s_numShards];
static Shard                    s_sharedShard;
static std::atomic<U32>         s_shardHint{0};
static std::atomic<bool>        s_sizeInHeader{false};  // glibc's size word checked; false until then

// The fast path tests one pointer: the thread's shard when sizes come from the size word, else null,
// which sends every call through the slow path.
static thread_local Shard*      t_fastShard = nullptr;
static thread_local Shard*      t_ownShard = nullptr;               // owned by this thread, or null
static thread_local U8          t_shardState = Shard_None;
static thread_local ShardRelease t_shardRelease;                    // constructed on claiming, to hand the shard back

static inline void addToShard(Shard* s, S64 delta)
{
    s->bytes.store(s->bytes.load(std::memory_order_relaxed) + delta, std::memory_order_relaxed);
}

static bool claimShard(void)
{
    U32 start = s_shardHint.fetch_add(1, std::memory_order_relaxed);
    for (int i = 0; i < s_numShards; i++)
    {
        Shard& s = s_shards[(start + (U32)i) % s_numShards];
        bool expected = false;
        if (!s.owned.load(std::memory_order_relaxed) &&
            s.owned.compare_exchange_strong(expected, true, std::memory_order_acquire, std::memory_order_relaxed))
        {
            t_ownShard = &s;
            return true;
        }
    }
    return false;
}

static S64 slowUsableSize(void* ptr)
{
    return (S64)(s_sizeInHeader.load(std::memory_order_relaxed) ? platform::usableSizeFromHeader(ptr) : platform::queryUsableSize(ptr));
}

// The first call on each thread: claims a shard and settles (once for the process) whether block
// sizes can be read from the size word. Later calls land here only without a fast shard.
__attribute__((noinline)) static void addBytesSlow(S64 delta)
{
    if (t_shardState == Shard_None)
    {
        t_shardState = Shard_Shared;
        bool inHeader = platform::usableSizeInHeader();
        if (inHeader)
            s_sizeInHeader.store(true, std::memory_order_relaxed);
        if (claimShard())
        {
            t_shardState = Shard_Own;
            t_fastShard = inHeader ? t_ownShard : nullptr;
            // Touching the thread_local registers its destructor for this thread's end.
            ShardRelease* release = &t_shardRelease;
            __asm__ volatile("" : : "r"(release) : "memory");
        }
    }
    if (t_ownShard)
        addToShard(t_ownShard, delta);
    else
        s_sharedShard.bytes.fetch_add(delta, std::memory_order_relaxed);
}

// Returns ptr, so that the fast paths can end in a jump here.
__attribute__((noinline)) static void* countBlockSlow(void* ptr, S64 sign)
{
    if (t_shardState == Shard_None)
        addBytesSlow(0);    // claims first, so that the size below is read the way later calls read it
    addBytesSlow(sign * slowUsableSize(ptr));
    return ptr;
}

// Adds (sign 1) or removes (sign -1) a live block's usable size; returns ptr.
// Mapped chunks (only blocks past the mapping threshold) take the slow path too.
static FW_ALLOC_INLINE void* countBlock(void* ptr, S64 sign)
{
    Shard* s = t_fastShard;
    if (__builtin_expect(s == nullptr, 0))
        return countBlockSlow(ptr, sign);
    size_t word = platform::sizeWordOf(ptr);
    if (__builtin_expect(platform::isMappedSizeWord(word), 0))
        return countBlockSlow(ptr, sign);
    addToShard(s, sign * (S64)platform::usableSizeOfHeapWord(word));
    return ptr;
}

static inline void addBytes(S64 delta)
{
    Shard* s = t_fastShard;
    if (s)
        addToShard(s, delta);
    else
        addBytesSlow(delta);
}

static inline S64 usableSize(void* ptr)
{
    if (t_fastShard)
        return (S64)platform::usableSizeFromHeader(ptr);
    if (t_shardState == Shard_None)
        addBytesSlow(0);
    return slowUsableSize(ptr);
}

ShardRelease::~ShardRelease()
{
    Shard* s = t_ownShard;
    t_fastShard = nullptr;
    t_ownShard = nullptr;
    t_shardState = Shard_Shared;    // what this thread frees from now on (later destructors) goes to the shared shard
    if (s)
        s->owned.store(false, std::memory_order_release);   // publishes the balance to the next owner
}

// Large blocks (hash tables, image and mesh arrays) are rebuilt again and again at the same sizes.
// Left to its defaults, malloc maps each one afresh and trims the heap's top on free, so every
// rebuild pays a page fault per 4 KiB touched. Keep them in the heap instead; the usable sizes
// that are counted stay whatever malloc reports.
static const bool s_heapTuned = [] {
    platform::keepLargeBlocksInHeap(64 << 20, 256 << 20);
    return true;
}();

// Called when malloc fails in a throwing allocation. Formats nothing on the heap. When another
// failure is already being reported, fail returns; this allocation then never returns (no caller
// is ready for a null from a throwing new): the failing thread ends the process, others park.
[[noreturn]] __attribute__((noinline, cold)) static void outOfMemory(void)
{
    fail("Out of memory!");
    failParkOrExit();
}

// glibc's malloc(0) gives a unique smallest block; a C runtime that answers null for 0 is asked for 1 byte.
__attribute__((noinline, cold)) static void* mallocAgain(size_t size)
{
    return (size == 0) ? malloc(1) : nullptr;
}

static FW_ALLOC_INLINE void* allocate(size_t size)
{
    void* ptr = malloc(size);
    if (__builtin_expect(!ptr, 0))
    {
        ptr = mallocAgain(size);
        if (!ptr)
            outOfMemory();
    }
    return countBlock(ptr, 1);
}

static FW_ALLOC_INLINE void* allocateNothrow(size_t size)
{
    void* ptr = malloc(size);
    if (__builtin_expect(!ptr, 0))
        ptr = mallocAgain(size);
    return (ptr) ? countBlock(ptr, 1) : nullptr;
}

static void* allocateAligned(size_t size, size_t align)
{
    if (align < sizeof(void*))
        align = sizeof(void*);
    void* ptr = nullptr;
    if (posix_memalign(&ptr, align, size + (size == 0)) != 0)
        return nullptr;
    countBlock(ptr, 1);
    return ptr;
}

static FW_ALLOC_INLINE void release(void* ptr)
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
    S64 oldSize = usableSize(ptr);
    void* res = realloc(ptr, size);
    if (!res)
        outOfMemory();
    addBytes(usableSize(res) - oldSize);
    return res;
}

//------------------------------------------------------------------------

S64 getTrackedBytes(void)
{
    S64 sum = s_sharedShard.bytes.load(std::memory_order_relaxed);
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
void* operator new      (size_t size, const std::nothrow_t&) noexcept   { return FW::allocateNothrow(size); }
void* operator new[]    (size_t size, const std::nothrow_t&) noexcept   { return FW::allocateNothrow(size); }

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
