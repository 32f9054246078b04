// platform/Threads.hpp: the seam under FW::Thread: thread and process ids, start, priority, suspension, sleeping, and the
// count of processors to share work over.
#pragma once

#include "base/Defs.hpp"

namespace FW
{
namespace platform
{

typedef void    (*ThreadEntry)(void* param);

U32     getCurrentThreadId      (void);                             // the kernel's id of the calling thread (gettid)
U64     getCurrentThreadHandle  (void);                             // the calling thread's pthread_t, as a number
U32     getCurrentProcessId     (void);                             // the process's id (getpid); the initial thread's id equals it
int     startDetachedThread     (ThreadEntry entry, void* param);   // runs entry(param) on a new detached thread; 0 or an errno code
void    sleepMillis             (S32 ms);                           // sleeps the whole time, continuing after signals; nothing for ms <= 0
void    yieldThread             (void);

// The processors the calling thread may run on (its affinity mask, which taskset and a container's CPU set narrow), at
// least 1; the count of online processors when the mask cannot be read. Pools size themselves with it.
S32     getNumUsableProcessors  (void);

// Priorities on the Win32 scale (-15 idle ... 0 normal ... 15 time-critical), as per-thread nice values.
int     niceForPriority         (S32 priority);                     // 19 ... 0 ... -20
S32     priorityForNice         (int nice);                         // the Win32 level nearest to a nice value
int     setThreadNice           (U32 tid, int nice);                // 0 or an errno code (EPERM/EACCES: raising needs a privilege)
int     getThreadNice           (U32 tid, int* nice);               // 0 or an errno code

// Stops the thread for good: a reserved real-time signal whose handler parks the thread. Returns an errno code.
int     suspendThread           (U64 handle);

} // namespace platform
} // namespace FW
