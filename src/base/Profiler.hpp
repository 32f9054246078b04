// base/Profiler.hpp: a hierarchical wall-clock profiler of named scopes on the main thread.
#pragma once

#include "base/Defs.hpp"

#include <atomic>

namespace FW
{

// Off until profileStart. While off, profilePush and profilePop cost one flag test and may be
// called from any thread; while on, all four belong to the main thread, and a call from another
// thread is the fatal failure "<name>() can only be used in the main thread!".

// Starts the profiler and opens the root "Total time spent"; does nothing while started.
void            profileStart        (void);
// Opens the scope name under the innermost open scope. name is remembered by its address: pass a
// literal or text that lives until profileEnd (the same text at two addresses is still one name).
inline void     profilePush         (const char* name);
// Closes the innermost open scope; does nothing when none is open.
inline void     profilePop          (void);
// Closes every open scope, prints the tree through logPrintf when print is set and it has more than
// the root, then clears everything and stops the profiler. Does nothing while stopped.
void            profileEnd          (bool print = true);

// Machinery of the inline calls; not for callers.
namespace profilerDetail
{
extern std::atomic<bool>    s_started;
void                        push        (const char* name);
void                        pop         (void);
} // namespace profilerDetail

inline void profilePush(const char* name)
{
    if (profilerDetail::s_started.load(std::memory_order_relaxed))
        profilerDetail::push(name);
}

inline void profilePop(void)
{
    if (profilerDetail::s_started.load(std::memory_order_relaxed))
        profilerDetail::pop();
}

} // namespace FW
