// fuzz/ReaderMemoryCheck.hpp: checks the readers' memory rule (readerMemoryBound in base/Memory.hpp) on each fuzz
// input: the peak rise of the heap while the input runs, as AddressSanitizer's allocator sees it.
#pragma once

#include "base/Memory.hpp"

#include <sanitizer/allocator_interface.h>

#include <atomic>
#include <cstddef>
#include <cstdio>

// The sanitizer's allocation hooks see every block of the process: operator new (the counted allocator calls malloc)
// as well as the C libraries' malloc (LodePNG, libtiff, libdeflate, libogg, libvorbis, libsamplerate), on every
// thread; blocks are counted by the size asked for. Memory mapped without malloc is not seen.
namespace fuzzmemory
{
inline std::atomic<bool>        watching{false};
inline std::atomic<long long>   live{0};
inline std::atomic<long long>   peak{0};
inline std::atomic<long long>   largest{0};

inline void raise(std::atomic<long long>& value, long long to)
{
    for (long long v = value.load(std::memory_order_relaxed); to > v && !value.compare_exchange_weak(v, to);)
        ;
}

inline void onMalloc(const volatile void*, size_t size)
{
    if (!watching.load(std::memory_order_relaxed))
        return;
    raise(peak, live.fetch_add((long long)size, std::memory_order_relaxed) + (long long)size);
    raise(largest, (long long)size);
}

// Called before the block is released, so its size can still be asked; blocks from before the watch count too, so
// that the rise is measured against what was held when it began.
inline void onFree(const volatile void* ptr)
{
    if (ptr && watching.load(std::memory_order_relaxed))
        live.fetch_sub((long long)__sanitizer_get_allocated_size((const void*)ptr), std::memory_order_relaxed);
}
} // namespace fuzzmemory

// Watches the heap from construction to check(), which traps when the peak rise passed the bound for the input's
// bytes and the data decoded: the result's bytes, or, for a refusal, the largest block of the run, since a reader
// that refuses late has decoded into one growing buffer.
class ReaderMemoryCheck
{
public:
    explicit ReaderMemoryCheck(size_t inputBytes)
        : m_inputBytes((long long)inputBytes)
    {
        static const bool installed = __sanitizer_install_malloc_and_free_hooks(fuzzmemory::onMalloc, fuzzmemory::onFree) != 0;
        if (!installed)
            __builtin_trap();   // no room for the hooks: the check would pass everything
        fuzzmemory::live = 0;
        fuzzmemory::peak = 0;
        fuzzmemory::largest = 0;
        fuzzmemory::watching = true;
    }
    ~ReaderMemoryCheck() { fuzzmemory::watching = false; }
    ReaderMemoryCheck(const ReaderMemoryCheck&) = delete;
    ReaderMemoryCheck& operator=(const ReaderMemoryCheck&) = delete;

    void check(long long resultBytes, bool refused)
    {
        fuzzmemory::watching = false;
        long long decoded = refused ? fuzzmemory::largest.load() : resultBytes;
        long long bound = FW::readerMemoryBound(m_inputBytes, decoded);
        if (fuzzmemory::peak.load() > bound)
        {
            fprintf(stderr, "reader memory: a peak of %lld bytes for %lld read and %lld decoded (bound %lld)\n",
                    fuzzmemory::peak.load(), m_inputBytes, decoded, bound);
            __builtin_trap();
        }
    }

private:
    long long   m_inputBytes;
};
