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

// The memory rule of every reader of outside input (files, pasted and dropped data, streams, music): the peak
// memory a read adds is at most 8 times the bytes it has read, plus twice the data it has decoded so far (pixels,
// samples, vertices of the result), plus 16 MiB, whether it ends with a result or refuses the input. Tables, names,
// comments and materials count as much as pixels: what a reader keeps grows with what it has read or decoded, never
// with a count or a size that the input merely claims. The fuzz targets check it on every input they run.
constexpr S64 ReaderBytesPerByteRead    = 8;
constexpr S64 ReaderBytesPerByteDecoded = 2;
constexpr S64 ReaderAllowance           = (S64)16 << 20;

constexpr S64 readerMemoryBound(S64 bytesRead, S64 bytesDecoded)
{
    return ReaderBytesPerByteRead * bytesRead + ReaderBytesPerByteDecoded * bytesDecoded + ReaderAllowance;
}

} // namespace FW
