// base/Print.cpp: console and log-file printing under the process-wide lock.
#include "base/Print.hpp"
#include "base/Array.hpp"
#include "base/Error.hpp"
#include "base/String.hpp"
#include "base/Thread.hpp"
#include "io/File.hpp"
#include "io/Stream.hpp"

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
    static Mutex* lock = new (s_globalLockStorage) Mutex;
    return *lock;
}

static Array<File*>                 s_logFiles;     // under the global lock
static Array<BufferedOutputStream*> s_logStreams;   // element i wraps s_logFiles[i]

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
    String str;
    va_list args;
    va_start(args, fmt);
    str.setFormatV(fmt, args);
    va_end(args);
    return str;
}

//------------------------------------------------------------------------

void pushLogFile(const String& name, bool append)
{
    Mutex& lock = getGlobalLock();
    lock.enter();
    // The file reports its own errors; a failed open pushes nothing, so later prints do not write
    // into a dead file. An error of this thread from before must not be mistaken for ours.
    String saved = clearError();
    File* file = new File(name, append ? File::ModeModify : File::ModeCreate);
    if (!hasError())
        file->seek(file->getSize());
    if (hasError())
    {
        delete file;
        String err = getError();
        restoreError(saved.getLength() ? saved : err);
        lock.leave();
        return;
    }
    restoreError(saved);
    s_logFiles.add(file);
    s_logStreams.add(new BufferedOutputStream(*file, 1024, true, true));
    lock.leave();
}

//------------------------------------------------------------------------

void popLogFile(void)
{
    Mutex& lock = getGlobalLock();
    lock.enter();
    if (s_logFiles.getSize())
    {
        s_logStreams.getLast()->flush();
        delete s_logFiles.removeLast();
        delete s_logStreams.removeLast();
        if (!s_logFiles.getSize())
        {
            s_logFiles.reset();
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
    bool res = (s_logFiles.getSize() != 0);
    lock.leave();
    return res;
}

//------------------------------------------------------------------------

void flushLogs(void)
{
    Mutex& lock = getGlobalLock();
    lock.enter();
    fflush(stdout);
    for (S32 i = 0; i < s_logStreams.getSize(); i++)
        s_logStreams[i]->flush();
    lock.leave();
}

//------------------------------------------------------------------------
} // namespace FW
