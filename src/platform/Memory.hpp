// platform/Memory.hpp: huge-page advice, the C runtime's block sizes and the trimming of its heap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace FW
{
namespace platform
{

// Asks for the whole huge pages inside [p, p + bytes) to back that range, so that structures read at random (the ray
// walks' trees) take one TLB entry per 2 MiB instead of one per 4 KiB. Only a hint: failure changes nothing.
void    adviseHugePages     (void* p, size_t bytes);

// The usable size that the C runtime reports for a live block from malloc, realloc or posix_memalign
// (malloc_usable_size); 0 for null.
size_t  queryUsableSize     (void* p);

// True when the process's malloc is glibc's and the size word in front of each block gives the usable size
// (usableSizeFromHeader), checked once against queryUsableSize on sample blocks of every kind. False under a
// sanitizer, Valgrind's or a preloaded malloc, or any layout that differs: callers then use queryUsableSize.
bool    usableSizeInHeader  (void);

// Has the C runtime serve blocks below mapThreshold bytes from its heap instead of mapping each one, and trim the
// heap's top only when more than trimThreshold bytes lie free there (mallopt). Only a hint: failure changes nothing.
void    keepLargeBlocksInHeap(size_t mapThreshold, size_t trimThreshold);

// Gives the free memory of the C runtime's heap back to the system (malloc_trim), such as a large block that realloc
// has just moved out of the heap into a mapping of its own. Only a hint: failure changes nothing.
void    releaseFreeHeap     (void);

// glibc's size word in front of a live block: the chunk size with three flag bits. Only meaningful while
// usableSizeInHeader is true.
inline size_t sizeWordOf(const void* p)
{
    size_t word;
    std::memcpy(&word, (const void*)((uintptr_t)p - sizeof(size_t)), sizeof(size_t));  // outside the block itself
    return word;
}

// Whether the word's chunk is mapped on its own (bit 1); a mapped chunk has a two-word header.
inline bool isMappedSizeWord(size_t word) { return (word & 2) != 0; }

// The usable size for the word of a chunk that is not mapped, which lends its successor's first word to the block.
inline size_t usableSizeOfHeapWord(size_t word) { return (word & ~(size_t)7) - sizeof(size_t); }

// What queryUsableSize reports for a live block, read from its size word without a call. Only valid while
// usableSizeInHeader is true.
inline size_t usableSizeFromHeader(const void* p)
{
    size_t word = sizeWordOf(p);
    size_t usable = usableSizeOfHeapWord(word);
    if (__builtin_expect(isMappedSizeWord(word), 0))
        usable -= sizeof(size_t);
    return usable;
}

} // namespace platform
} // namespace FW
