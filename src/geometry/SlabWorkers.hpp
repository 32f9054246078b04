// geometry/SlabWorkers.hpp: a pool of threads that share out numbered pieces of work, for meshSdf's slabs and planes.
#pragma once

#include "base/Defs.hpp"

#include <functional>

namespace FW
{

// Runs work(0) ... work(count - 1) on the calling thread and up to threads - 1 pooled threads, each piece once, and
// returns when all have run. Pieces are handed out in order as threads come free, and the call waits only for pieces
// taken, never for a thread that has not started yet, so a busy machine slows it down no more than it slows the
// pieces. While another call is running (from another thread, or from inside a piece) the caller runs every piece
// itself. work must not throw.
void    runSlabWork     (S64 count, S32 threads, const std::function<void(S64)>& work);

} // namespace FW
