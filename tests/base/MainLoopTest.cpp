// tests/base/MainLoopTest.cpp: the process entry's loop and tear-down, driven through fake hooks.
#include "base/Error.hpp"
#include "base/Main.hpp"
#include "base/Print.hpp"
#include "base/Stream.hpp"
#include "base/String.hpp"
#include "base/Thread.hpp"
#include "support/Output.hpp"

#include <gtest/gtest.h>


#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

using namespace FW;

namespace
{
// A scripted session: the event source and windows the loop sees, and a record of what ran.
std::string g_trace;
int         g_queued;       // messages waiting in the fake queue
int         g_toDispatch;   // messages until the last window closes
bool        g_leaveDepth;   // the next dispatch leaves the callback depth raised
bool        g_throw;        // the next dispatch throws

// Adds a comma only between entries, so the trace can be compared as one exact string.
void note(const char* what)
{
    if (!g_trace.empty())
        g_trace += ",";
    g_trace += what;
}

// Recorded before the queue is looked at, so polls that find nothing show in the trace too.
bool fakePoll()
{
    note("poll");
    if (!g_queued)
        return false;
    g_queued--;
    return true;
}

void fakeWait()         { note("wait"); }
// One window stays open until the scripted number of dispatches is used up, which is what ends the
// loop.
S32  fakeNumOpen()      { return g_toDispatch > 0 ? 1 : 0; }
void fakeRealizeAll()   { note("realize"); }

// Raises the callback depth around the simulated listener. A throw leaves it raised, as does
// g_leaveDepth.
void fakeDispatch()
{
    note("dispatch");
    g_toDispatch--;
    addCallbackDepth(+1);
    if (g_throw)
        throw std::runtime_error("listener threw");
    if (!g_leaveDepth)
        addCallbackDepth(-1);
}

// Sets the script and registers the fakes. The hooks are process-wide, so tests call this inside
// the child process; a test that wants its own tear-down hook must set it after this call.
void installFakes(int queued, int toDispatch)
{
    g_trace.clear();
    g_queued = queued;
    g_toDispatch = toDispatch;
    g_leaveDepth = false;
    g_throw = false;
    setEventSource({ fakePoll, fakeWait, fakeDispatch });
    setWindowHooks(fakeNumOpen, fakeRealizeAll);
    setTeardownHook(Teardown_CudaCompiler, [] { note("cudaCompiler"); });
    setTeardownHook(Teardown_CudaModule,   [] { note("cudaModule"); });
    setTeardownHook(Teardown_GLContext,    [] { note("gl"); });
    setTeardownHook(Teardown_Window,       [] { note("window"); });
    setTeardownHook(Teardown_Imports,      [] { note("imports"); });
    setTeardownHook(Teardown_Profiler,     [] { note("profiler"); });
}

// Runs the entry and reports, on stderr, the trace and the state it left; ends the child with runMain's result.
[[noreturn]] void runAndReport(void (*init)())
{
    // Writable arrays with a closing null, as a real process entry would receive them.
    char arg0[] = "prog", arg1[] = "x";
    char* argv[] = { arg0, arg1, nullptr };
    S32 res = runMain(2, argv, init);
    fprintf(stderr, "[%s] argc=%d argv1=%s logs=%d registry=%s", g_trace.c_str(), getArgc(), getArgv()[1],
            (int)hasLogFile(), Thread::isRegistryEmpty() ? "empty" : "used");
    // _Exit neither flushes streams nor runs exit handlers, so the report is flushed by hand and
    // nothing is printed after it.
    fflush(stderr);
    std::_Exit(res);
}
} // namespace

//------------------------------------------------------------------------

TEST(MainLoop, NoWindowMeansTearDownAtOnceInOrder)
{
    // With no window open the loop does not even poll. The two log streams pushed in init must be
    // gone by the end, hence logs=0.
    EXPECT_EXIT({
        installFakes(0, 0);
        runAndReport([] {
            note("init");
            EXPECT_TRUE(Thread::isMain());
            pushLogStream(new MemoryOutputStream);
            pushLogStream(new MemoryOutputStream);
        });
    }, testing::ExitedWithCode(0),
       "^\\[init,cudaCompiler,cudaModule,gl,window,imports,profiler\\] argc=2 argv1=x logs=0 registry=empty$");
}

TEST(MainLoop, WindowsAreRealizedOnlyWhenTheQueueIsEmpty)
{
    // Two queued messages are dispatched straight from polling. The third poll finds nothing, so
    // windows are realized and the loop waits before dispatching; the same happens once more, and
    // the fourth dispatch closes the last window.
    EXPECT_EXIT({
        installFakes(2, 4);
        runAndReport([] { note("init"); });
    }, testing::ExitedWithCode(0),
       "^\\[init,poll,dispatch,poll,dispatch,poll,realize,wait,dispatch,poll,realize,wait,dispatch,"
       "cudaCompiler,cudaModule,gl,window,imports,profiler\\]");
}

TEST(MainLoop, UnfinishedCallbackIsFatalAfterTheDispatch)
{
    // Messages and windows remain after the first dispatch, so the exit comes from the raised
    // depth and not from the loop ending.
    EXPECT_EXIT({
        stdoutToStderr();
        installFakes(5, 5);
        g_leaveDepth = true;
        runAndReport([] {});
    }, testing::ExitedWithCode(1), "\nUnhandled access violation detected!\n\nTo get a stack trace");
    EXPECT_EQ(266u, strlen(getUnhandledCallbackMessage()));
}

TEST(MainLoop, PendingErrorsAreFatalAtTheCheckpoints)
{
    // An error set in init stops the run before the report is printed.
    EXPECT_EXIT({ stdoutToStderr(); installFakes(0, 0); runAndReport([] { setError("init left %s", "this"); }); },
                testing::ExitedWithCode(1), "\ninit left this\n");
    // The hook replaces the one from installFakes, so here the error first appears during
    // tear-down.
    EXPECT_EXIT({ stdoutToStderr(); installFakes(0, 0); setTeardownHook(Teardown_Window, [] { setError("teardown error"); });
                  runAndReport([] {}); },
                testing::ExitedWithCode(1), "\nteardown error\n");
}

TEST(MainLoop, ExceptionsEscapingTheApplicationAreFatal)
{
    // A std::exception is reported with its text, although the callback depth is still raised at
    // that point; a thrown int has no text to add.
    EXPECT_EXIT({ stdoutToStderr(); installFakes(1, 1); g_throw = true; runAndReport([] {}); },
                testing::ExitedWithCode(1), "Unhandled exception: listener threw");
    EXPECT_EXIT({ stdoutToStderr(); installFakes(0, 0); runAndReport([] { throw 5; }); },
                testing::ExitedWithCode(1), "Unhandled exception!");
}

TEST(MainLoop, FlagsReturnTheirPreviousValues)
{
    // Adding 0 reads the depth without changing it. This test runs in the test process itself, so
    // it leaves the depth and the discard flag as it found them.
    ASSERT_EQ(0, addCallbackDepth(0));
    EXPECT_EQ(0, addCallbackDepth(+1));
    EXPECT_EQ(1, addCallbackDepth(+1));
    EXPECT_EQ(2, addCallbackDepth(-2));
    EXPECT_EQ(0, addCallbackDepth(0));

    EXPECT_FALSE(getDiscardEvents());
    EXPECT_FALSE(setDiscardEvents(true));
    EXPECT_TRUE(getDiscardEvents());
    EXPECT_TRUE(setDiscardEvents(false));
}
