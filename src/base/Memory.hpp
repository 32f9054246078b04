// base/Memory.hpp: the counted allocator that serves every heap allocation of the process.
#pragma once

#include "base/Defs.hpp"

namespace FW
{

// Every form of global operator new/delete (plain, array, sized, aligned, nothrow) is replaced in
// Memory.cpp for the whole process. The throwing forms end the process with "Out of memory!" when
// malloc fails; the nothrow forms return null then. Each live block is counted by the usable size
// malloc reports for it, not by the size asked for.

// Null pointer: allocates size bytes as operator new does. Size 0: frees the block and returns null.
// Otherwise reallocates, keeping the contents; "Out of memory!" (fatal) when that fails.
void*   trackedRealloc  (void* ptr, size_t size);

// Bytes held by counted allocations right now (usable sizes); read without a lock, so momentary under threads.
S64     getTrackedBytes (void);

} // namespace FW
