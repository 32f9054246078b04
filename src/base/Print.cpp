// base/Print.cpp: console and log-file printing under the process-wide lock.
#include "base/Print.hpp"
#include "base/Array.hpp"
#include "base/Error.hpp"
#include "base/Stream.hpp"
#include "base/String.hpp"
#include "base/Thread.hpp"

#include <cstdio>
#include <new>

namespace FW
{

//------------------------------------------------------------------------
// Built in place and never destroyed: it works for static initialisers and destructors alike, so
// no "ready" flag is needed around it.

alignas(Mutex) static unsigned char s_globalLockStorage[sizeof(Mutex)];

Mutex& getGlobalLock(void)
{
    // A function-local static is initialised once even when several threads make the first call
    // together, and static initialisers of other files can print before this file's own have run.
    static Mutex* lock = new (s_globalLockStorage) Mutex;
    return *lock;
}

// The two arrays are pushed and popped together, so the same index always names one log file in
// both.
static Array<OutputStream*>         s_logSinks;     // under the global lock; owned
static Array<BufferedOutputStream*> s_logStreams;   // element i wraps s_logSinks[i]

//------------------------------------------------------------------------

void logPrintf(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    logPrintfV(fmt, args);
    va_end(args);
}

//------------------------------------------------------------------------

void logPrintfV(const char* fmt, va_list args)
{
    // Every consumer gets its own copy: a va_list read once is spent.
    Mutex& lock = getGlobalLock();
    // Held across the console and every file, so all of them receive the calls in the same order.
    lock.enter();
    va_list copy;
    va_copy(copy, args);
    vprintf(fmt, copy);
    va_end(copy);
    for (S32 i = 0; i < s_logStreams.getSize(); i++)
    {
        va_copy(copy, args);
        s_logStreams[i]->writefv(fmt, copy);
        va_end(copy);
    }
    lock.leave();
}

//------------------------------------------------------------------------

String formatToString(const char* fmt, ...)
{
    // Works on a local string and takes no lock, unlike the printing calls.
    String str;
    va_list args;
    va_start(args, fmt);
    str.setFormatV(fmt, args);
    va_end(args);
    return str;
}

//------------------------------------------------------------------------

void pushLogStream(OutputStream* sink)
{
    Mutex& lock = getGlobalLock();
    lock.enter();
    s_logSinks.add(sink);
    // The wrapper keeps a reference to the sink, so the sink must outlive it. The flags are
    // writeOnNewline and emulateCR: "10%\r20%\n" reaches the sink as "20%\n". A line that outgrows
    // the buffer is written in parts.
    s_logStreams.add(new BufferedOutputStream(*sink, 1024, true, true));
    lock.leave();
}

//------------------------------------------------------------------------

void popLogFile(void)
{
    Mutex& lock = getGlobalLock();
    lock.enter();
    if (s_logSinks.getSize())
    {
        // The flush has to come first, because the wrapper's destructor drops the bytes it still
        // holds.
        s_logStreams.getLast()->flush();
        // Wrapper before sink, as the wrapper refers to the sink.
        delete s_logStreams.removeLast();
        delete s_logSinks.removeLast();
        if (!s_logSinks.getSize())
        {
            s_logSinks.reset();
            s_logStreams.reset();
        }
    }
    lock.leave();
}

//------------------------------------------------------------------------

bool hasLogFile(void)
{
    Mutex& lock = getGlobalLock();
    lock.enter();
    // The answer holds only for the moment of the lock; another thread may push or pop right after
    // it.
    bool res = (s_logSinks.getSize() != 0);
    lock.leave();
    return res;
}

//------------------------------------------------------------------------

void flushLogs(void)
{
    Mutex& lock = getGlobalLock();
    lock.enter();
    fflush(stdout);
    // Flushing also writes an unfinished last line, and a later carriage return can no longer
    // rewind over the part already written.
    for (S32 i = 0; i < s_logStreams.getSize(); i++)
        s_logStreams[i]->flush();
    lock.leave();
}

//------------------------------------------------------------------------
} // namespace FW
