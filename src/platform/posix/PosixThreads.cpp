// platform/posix/PosixThreads.cpp: pthread implementations of thread and process ids, start, priority, suspension and
// sleeping, and the usable processor count from the affinity mask.
#include "platform/Threads.hpp"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <ctime>

namespace FW
{
namespace platform
{

//------------------------------------------------------------------------

U32 getCurrentThreadId(void)
{
    return (U32)syscall(SYS_gettid);
}

//------------------------------------------------------------------------

U64 getCurrentThreadHandle(void)
{
    static_assert(sizeof(pthread_t) <= sizeof(U64), "pthread_t must fit a U64");
    return (U64)pthread_self();
}

//------------------------------------------------------------------------

U32 getCurrentProcessId(void)
{
    return (U32)getpid();
}

//------------------------------------------------------------------------

namespace
{
struct StartRecord
{
    ThreadEntry entry;
    void*       param;
};

void* trampoline(void* arg)
{
    StartRecord rec = *(StartRecord*)arg;
    delete (StartRecord*)arg;
    rec.entry(rec.param);
    return nullptr;
}
} // namespace

int startDetachedThread(ThreadEntry entry, void* param)
{
    // Detached: nobody joins a pthread here (records wait on their own end flag), so its stack is
    // released as soon as it returns.
    pthread_attr_t attr;
    int err = pthread_attr_init(&attr);
    if (err)
        return err;
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    StartRecord* rec = new StartRecord{entry, param};
    pthread_t tid;
    err = pthread_create(&tid, &attr, trampoline, rec);
    pthread_attr_destroy(&attr);
    if (err)
        delete rec;
    return err;
}

//------------------------------------------------------------------------

void sleepMillis(S32 ms)
{
    if (ms <= 0)
        return;
    timespec ts;
    ts.tv_sec = ms / 1000;
    ts.tv_nsec = (long)(ms % 1000) * 1000000L;
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR)
        ;
}

//------------------------------------------------------------------------

void yieldThread(void)
{
    sched_yield();
}

//------------------------------------------------------------------------

S32 getNumUsableProcessors(void)
{
    // The kernel refuses a mask smaller than its own (EINVAL): grown until it fits, for machines of more than 1,024
    // processors.
    for (int bits = 1024; bits <= (1 << 20); bits *= 2)
    {
        cpu_set_t* set = CPU_ALLOC(bits);
        if (!set)
            break;
        size_t bytes = CPU_ALLOC_SIZE(bits);
        int got = sched_getaffinity(0, bytes, set);
        int err = errno;
        int count = got == 0 ? CPU_COUNT_S(bytes, set) : 0;
        CPU_FREE(set);
        if (got == 0)
            return count > 0 ? (S32)count : 1;
        if (err != EINVAL)
            break;
    }
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? (S32)online : 1;
}

//------------------------------------------------------------------------

int niceForPriority(S32 priority)
{
    switch (priority)
    {
    case -15:   return 19;
    case -2:    return 10;
    case -1:    return 5;
    case 0:     return 0;
    case 1:     return -5;
    case 2:     return -10;
    case 15:    return -20;
    default:    break;
    }
    S64 n = -(S64)priority * 5;
    return (int)(n < -20 ? -20 : n > 19 ? 19 : n);
}

S32 priorityForNice(int nice)
{
    static const S32 levels[] = { -15, -2, -1, 0, 1, 2, 15 };
    S32 best = 0;
    int bestDist = 1000;
    for (S32 p : levels)
    {
        int d = niceForPriority(p) - nice;
        d = d < 0 ? -d : d;
        if (d < bestDist)
        {
            best = p;
            bestDist = d;
        }
    }
    return best;
}

int setThreadNice(U32 tid, int nice)
{
    // On Linux a thread id names one thread for PRIO_PROCESS: the nice value is per thread.
    if (setpriority(PRIO_PROCESS, (id_t)tid, nice) != 0)
        return errno;
    return 0;
}

int getThreadNice(U32 tid, int* nice)
{
    errno = 0;
    int n = getpriority(PRIO_PROCESS, (id_t)tid);
    if (n == -1 && errno != 0)
        return errno;
    *nice = n;
    return 0;
}

//------------------------------------------------------------------------

namespace
{
// Threads that reached the park handler; the suspender waits for its target to arrive.
std::atomic<int> s_parked{0};

void parkHandler(int)
{
    s_parked.fetch_add(1);
    // Wait for the process to end; everything but the park signal itself may still arrive, so the
    // default actions (SIGTERM, SIGKILL) keep working.
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGRTMIN + 3);
    for (;;)
        sigsuspend(&mask);
}

int installParkHandler(void)
{
    struct sigaction sa = {};
    sa.sa_handler = parkHandler;
    sigfillset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    return sigaction(SIGRTMIN + 3, &sa, nullptr) == 0 ? 0 : errno;
}
} // namespace

int suspendThread(U64 handle)
{
    static int installed = installParkHandler();
    if (installed)
        return installed;
    int before = s_parked.load();
    int err = pthread_kill((pthread_t)handle, SIGRTMIN + 3);
    // The signal arrives asynchronously: wait (a bounded while) until the thread is parked, so it
    // no longer runs when the caller goes on to report.
    for (int i = 0; err == 0 && s_parked.load() == before && i < 2000; i++)
        sched_yield();
    for (int i = 0; err == 0 && s_parked.load() == before && i < 500; i++)
        usleep(1000);
    return err;
}

//------------------------------------------------------------------------
} // namespace platform
} // namespace FW
