// platform/posix/PosixMemory.cpp: huge-page advice through madvise; block sizes, heap thresholds and trimming from glibc's malloc.
#include "platform/Memory.hpp"

#include <dlfcn.h>      // for dladdr
#include <malloc.h>     // for malloc_usable_size and mallopt
#include <sys/mman.h>   // for madvise

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace FW
{
namespace platform
{

void keepLargeBlocksInHeap(size_t mapThreshold, size_t trimThreshold)
{
    mallopt(M_MMAP_THRESHOLD, (int)mapThreshold);
    mallopt(M_TRIM_THRESHOLD, (int)trimThreshold);
}

void releaseFreeHeap(void)
{
    malloc_trim(0);
}

void adviseHugePages(void* p, size_t bytes)
{
#ifdef MADV_HUGEPAGE
    const uintptr_t huge = uintptr_t(2) << 20;
    uintptr_t begin = ((uintptr_t)p + huge - 1) & ~(huge - 1);
    uintptr_t end = ((uintptr_t)p + bytes) & ~(huge - 1);
    if (p && end > begin)
        madvise((void*)begin, end - begin, MADV_HUGEPAGE);
#else
    (void)p;
    (void)bytes;
#endif
}

size_t queryUsableSize(void* p)
{
    return malloc_usable_size(p);
}

namespace
{

// malloc must be glibc's own (not a sanitizer's interceptor or a preloaded allocator, whose blocks may
// start a mapping, so that the word in front is not even readable), and the size word must agree with
// malloc_usable_size on small, binned, large, aligned, reallocated and mapped blocks.
bool checkHeaderLayout(void)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return false;
#else
#   if defined(__has_feature)
#       if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
    return false;
#       endif
#   endif
    Dl_info info;
    void* (*mallocFn)(size_t) = &malloc;
    if (!dladdr((void*)mallocFn, &info) || !info.dli_fname || !std::strstr(info.dli_fname, "libc.so"))
        return false;

    bool same = true;
    auto check = [&same](void* p) {
        if (p)
            same = same && (usableSizeFromHeader(p) == malloc_usable_size(p));
        return p;
    };
    static const size_t sizes[] = { 0, 1, 8, 24, 25, 40, 100, 1000, 1032, 1033, 4096, 65536, 1 << 20 };
    void* blocks[sizeof(sizes) / sizeof(sizes[0])];
    for (size_t i = 0; i < sizeof(sizes) / sizeof(sizes[0]); i++)
        blocks[i] = check(malloc(sizes[i]));
    for (size_t i = 0; i < sizeof(sizes) / sizeof(sizes[0]); i += 2)
        free(blocks[i]);
    for (size_t i = 0; i < sizeof(sizes) / sizeof(sizes[0]); i += 2)
        blocks[i] = check(malloc(sizes[i] + 3));    // out of the blocks just freed, some split
    for (size_t align : { (size_t)64, (size_t)4096 })
    {
        void* p = nullptr;
        if (posix_memalign(&p, align, 200) == 0)
            free(check(p));
    }
    void* r = check(malloc(100));
    void* r2 = check(realloc(r, 5000));
    free(r2 ? r2 : r);
    free(check(malloc((size_t)256 << 20)));         // past any mapping threshold: a mapped chunk, never touched
    for (void* p : blocks)
        free(p);
    return same;
#endif
}

} // namespace

bool usableSizeInHeader(void)
{
    static const bool inHeader = checkHeaderLayout();
    return inHeader;
}

} // namespace platform
} // namespace FW
