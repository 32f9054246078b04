// base/Error.cpp: the per-thread error string and the fatal-failure path.
#include "base/Error.hpp"
#include "base/Main.hpp"
#include "base/Print.hpp"
#include "base/String.hpp"
#include "base/Thread.hpp"
#include "platform/Process.hpp"
#include "platform/Threads.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace FW
{

//------------------------------------------------------------------------

static bool                     s_hasFailed = false;        // under the global lock
static std::atomic<bool>        s_failing{false};           // a fatal failure is being reported
// Set on the thread that reports. Thread-local, so it stays true in a child made by fork(), where
// thread ids change and only the forking thread lives on.
static thread_local bool        t_reportsFailure = false;
static std::atomic<FailMessageBoxFunc> s_messageBoxFunc{nullptr};
static std::atomic<bool>        s_dialogsEnabled{true};

static const char* const        s_errorKey = "error";

//------------------------------------------------------------------------
// Errors

static void deleteErrorString(void* data)
{
    delete (String*)data;
}

static String* findError(void)
{
    return (String*)Thread::getCurrent()->getUserData(s_errorKey);
}

void setError(const char* fmt, ...)
{
    if (findError())
        return;
    String* err = new String;
    va_list args;
    va_start(args, fmt);
    err->setFormatV(fmt, args);
    va_end(args);
    Thread::getCurrent()->setUserData(s_errorKey, err, deleteErrorString);
}

bool hasError(void)
{
    return findError() != nullptr;
}

const String& getError(void)
{
    static const String s_empty;
    String* err = findError();
    return err ? *err : s_empty;
}

String clearError(void)
{
    String old = getError();
    Thread::getCurrent()->setUserData(s_errorKey, nullptr, nullptr);
    return old;
}

bool restoreError(const String& old)
{
    bool had = hasError();
    // Copy before anything is freed: old may be the stored error itself.
    String* err = old.getLength() ? new String(old) : nullptr;
    Thread::getCurrent()->setUserData(s_errorKey, err, err ? deleteErrorString : nullptr);
    return had;
}

void failIfError(void)
{
    if (hasError())
        fail("%s", getError().getPtr());
}

//------------------------------------------------------------------------
// Fatal failure

bool hasFailed(void)
{
    return s_failing.load();
}

void setFailMessageBoxFunc(FailMessageBoxFunc func)
{
    s_messageBoxFunc.store(func);
}

void setDialogsEnabled(bool enabled)
{
    s_dialogsEnabled.store(enabled);
}

bool areDialogsShown(void)
{
    if (!s_dialogsEnabled.load() || !s_messageBoxFunc.load())
        return false;
    const char* env = getenv("FW_NO_DIALOGS");
    if (env && strcmp(env, "1") == 0)
        return false;
    return platform::hasDisplay();
}

void fail(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    failv(fmt, args);
    va_end(args);
}

void failv(const char* fmt, va_list args)
{
    // Test and set; the lock is not held while reporting.
    getGlobalLock().enter();
    bool was = s_hasFailed;
    s_hasFailed = true;
    getGlobalLock().leave();
    if (was)
        return;
    t_reportsFailure = true;
    s_failing.store(true);

    // Formatted on the stack: "Out of memory!" arrives here with the heap exhausted.
    char stackBuf[2048];
    char* msg = stackBuf;
    va_list copy;
    va_copy(copy, args);
    int len = vsnprintf(stackBuf, sizeof(stackBuf), fmt, copy);
    va_end(copy);
    if (len >= (int)sizeof(stackBuf))
    {
        char* heap = (char*)malloc((size_t)len + 1);
        if (heap)
        {
            vsnprintf(heap, (size_t)len + 1, fmt, args);
            msg = heap;
        }
    }
    else if (len < 0)
        msg = (char*)"(unprintable fatal error message)";

    // Everything that prints or allocates happens before the other threads stop: a parked thread may
    // hold the stdout lock (inside printf) or a heap lock, and waiting on it would hang for ever.
    logPrintf("\n%s\n", msg);
    flushLogs();
    fflush(stderr);
    bool showBox = areDialogsShown();
    FailMessageBoxFunc box = s_messageBoxFunc.load();

    Thread::suspendAll();
    setDiscardEvents(true);

    // The box is shown only to a person at a display, and it may take locks of its own.
    if (box && showBox)
        box("Fatal error", msg);

    // No break into a debugger: a tracer (strace) cannot be told from a debugger, and under a tracer
    // the exit code must stay 1. A debugger user breaks on fail() itself.
    platform::exitUnflushed(1);
}

void failWin32Call(const char* name)
{
    failWin32Call(name, errno);
}

void failWin32Call(const char* name, int code)
{
    const char* text = platform::systemErrorText(code);
    if (text)
        fail("%s() failed!\n%s", name, text);
    else
        fail("%s() failed!\nError %d\n", name, code);
}

void failParkOrExit(void)
{
    // The reporting thread gets here only when fail returned to it re-entrantly (from the box), when
    // the other threads are parked: stdio is off limits there. The message was flushed already.
    if (t_reportsFailure)
        platform::exitUnflushed(1);
    if (!s_failing.load())
        platform::exitNow(1);
    for (;;)
        platform::sleepMillis(1000);
}

//------------------------------------------------------------------------

void assertFailed(const char* expr, const char* file, int line)
{
    fail("Assertion failed: %s\nFile: %s, line %d", expr, file, line);
    failParkOrExit();
}

void assertCompareFailed(const char* what, const char* expr, S64 a, S64 b, const char* op, const char* file, int line)
{
    fail("Assertion failed: %s\nExpected %s, got %lld %s %lld\nFile: %s, line %d", what, expr, (long long)a, op, (long long)b, file, line);
    failParkOrExit();
}

void assertCompareFailed(const char* what, const char* expr, F64 a, F64 b, const char* op, const char* file, int line)
{
    fail("Assertion failed: %s\nExpected %s, got %.9g %s %.9g\nFile: %s, line %d", what, expr, a, op, b, file, line);
    failParkOrExit();
}

//------------------------------------------------------------------------
} // namespace FW
