// platform/posix/PosixMemory.cpp: huge-page advice through madvise.
#include "platform/Memory.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace FW
{
namespace platform
{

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

} // namespace platform
} // namespace FW
