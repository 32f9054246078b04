// tests/base/ErrorTest.cpp: per-thread errors and the fatal-failure path.
#include "base/Error.hpp"
#include "base/Semaphore.hpp"
#include "base/String.hpp"
#include "base/Thread.hpp"
#include "platform/Spawn.hpp"
#include "support/Output.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

using namespace FW;

namespace
{
// Lets the message box run in a death test: a display, dialogs on, and a box that reports to stderr.
void enableFakeDialogs(FailMessageBoxFunc box)
{
    unsetenv("FW_NO_DIALOGS");
    setenv("DISPLAY", ":fake", 1);
    setDialogsEnabled(true);
    setFailMessageBoxFunc(box);
}

void printingBox(const char* title, const char* text)
{
    fprintf(stderr, "[box '%s': '%s']", title, text);
}

// Ends the process with exit code 99 after ms milliseconds, so that a hang shows as a wrong exit code.
// A thread the framework never sees, so no fatal path parks it.
void startWatchdog(int ms)
{
    std::thread([ms] {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        std::_Exit(99);
    }).detach();
}

struct ClearErrorAtEnd
{
    ~ClearErrorAtEnd() { clearError(); }
};
} // namespace

//------------------------------------------------------------------------

TEST(Error, FirstErrorWinsUntilCleared)
{
    ClearErrorAtEnd guard;
    clearError();
    EXPECT_FALSE(hasError());
    EXPECT_STREQ("", getError().getPtr());

    setError("a%d", 1);
    setError("b");
    EXPECT_TRUE(hasError());
    EXPECT_STREQ("a1", getError().getPtr());

    String old = clearError();
    EXPECT_STREQ("a1", old.getPtr());
    EXPECT_FALSE(hasError());
    EXPECT_STREQ("", getError().getPtr());
    EXPECT_STREQ("", clearError().getPtr()) << "expected clearing without an error to give an empty string";
}

TEST(Error, RestoreErrorReportsAndReplaces)
{
    ClearErrorAtEnd guard;
    struct Case { const char* pending; const char* restored; bool expectedResult; const char* expectedError; };
    static const Case cases[] = {
        { "x",      "",     true,   ""  },  // an empty string removes the pending error
        { nullptr,  "y",    false,  "y" },  // sets the text on a thread without an error
        { "x",      "y",    true,   "y" },  // replaces
        { nullptr,  "",     false,  ""  },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "pending '" << (c.pending ? c.pending : "(none)") << "', restored '" << c.restored << "'");
        clearError();
        if (c.pending)
            setError("%s", c.pending);
        EXPECT_EQ(c.expectedResult, restoreError(c.restored));
        EXPECT_STREQ(c.expectedError, getError().getPtr());
        EXPECT_EQ(c.expectedError[0] != 0, hasError());
    }
}

TEST(Error, ScopedHandlingKeepsTheEarlierError)
{
    ClearErrorAtEnd guard;
    clearError();
    setError("earlier");
    String saved = clearError();
    setError("inner");
    EXPECT_TRUE(restoreError(saved)) << "expected the scope's own error to be reported";
    EXPECT_STREQ("earlier", getError().getPtr());

    // Restoring the stored string itself must not read it after it was freed.
    EXPECT_TRUE(restoreError(getError()));
    EXPECT_STREQ("earlier", getError().getPtr());
}

TEST(Error, EachThreadHasItsOwn)
{
    ClearErrorAtEnd guard;
    clearError();
    setError("main");
    bool otherHad = true;
    std::string otherText;
    std::thread t([&] {
        otherHad = hasError();
        setError("other");
        otherText = getError().getPtr();
        clearError();
    });
    t.join();
    EXPECT_FALSE(otherHad) << "expected the main thread's error to be invisible elsewhere";
    EXPECT_EQ("other", otherText);
    EXPECT_STREQ("main", getError().getPtr());
}

TEST(Error, LongMessagesAreKeptWhole)
{
    ClearErrorAtEnd guard;
    clearError();
    std::string big(5000, 'q');
    setError("%s!", big.c_str());
    EXPECT_EQ(5001, getError().getLength());
}

//------------------------------------------------------------------------

TEST(Error, FailPrintsFlushesAndExitsWithOne)
{
    EXPECT_EXIT({ stdoutToStderr(); printf("before"); fail("boom %d", 42); }, testing::ExitedWithCode(1), "^before\nboom 42\n$");
}

TEST(Error, FailIfErrorReportsThePendingError)
{
    EXPECT_EXIT({ stdoutToStderr(); setError("pending %s", "text"); failIfError(); }, testing::ExitedWithCode(1), "\npending text\n");
    // Without an error nothing happens.
    EXPECT_EXIT({ clearError(); failIfError(); fprintf(stderr, "went on"); std::_Exit(0); }, testing::ExitedWithCode(0), "went on");
}

TEST(Error, FailedSystemCallsCarryTheSystemText)
{
    EXPECT_EXIT({ stdoutToStderr(); errno = ENOENT; failWin32Call("open"); }, testing::ExitedWithCode(1), "\nopen\\(\\) failed!\nNo such file or directory\n");
    // A code the system has no text for gives its decimal value.
    EXPECT_EXIT({ stdoutToStderr(); failWin32Call("ioctl", 123456); }, testing::ExitedWithCode(1), "\nioctl\\(\\) failed!\nError 123456\n\n$");
}

TEST(Error, AssertionsAreFatal)
{
    EXPECT_EXIT({ stdoutToStderr(); int x = 1; FW_ASSERT(x == 2 && "x must be two"); }, testing::ExitedWithCode(1), "Assertion failed: x == 2 && \"x must be two\"");
    EXPECT_EXIT({ stdoutToStderr(); S64 end = 7; S64 size = 3; FW_ASSERT_CMP(end, <=, size, "range outside the buffer"); },
                testing::ExitedWithCode(1), "Assertion failed: range outside the buffer\nExpected end <= size, got 7 <= 3\nFile: ");
    EXPECT_EXIT({ stdoutToStderr(); F32 t = 1.5f; FW_ASSERT_CMP(t, <, 1.0, "t past the end"); },
                testing::ExitedWithCode(1), "Expected t < 1.0, got 1.5 < 1\n");
}

TEST(Error, MessageBoxOnlyWithDisplayAndDialogsOn)
{
    // Shown: titled "Fatal error", holding the message.
    EXPECT_EXIT({ enableFakeDialogs(printingBox); fail("shown"); }, testing::ExitedWithCode(1), "\\[box 'Fatal error': 'shown'\\]");

    struct Case { const char* name; void (*setup)(); };
    static const Case hidden[] = {
        { "no display",         [] { enableFakeDialogs(printingBox); unsetenv("DISPLAY"); unsetenv("WAYLAND_DISPLAY"); } },
        { "FW_NO_DIALOGS=1",    [] { enableFakeDialogs(printingBox); setenv("FW_NO_DIALOGS", "1", 1); } },
        { "switched off",       [] { enableFakeDialogs(printingBox); setDialogsEnabled(false); } },
        { "no box installed",   [] { enableFakeDialogs(nullptr); } },
    };
    for (const Case& c : hidden)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT({ c.setup(); EXPECT_FALSE(areDialogsShown()); fprintf(stderr, "[hidden]"); fail("not shown"); },
                    testing::ExitedWithCode(1), "^\\[hidden\\]$");
    }
}

TEST(Error, SecondFailureDuringTheFirstReturnsSilently)
{
    // The box calls fail again, as a window message processed by a real message box could; that
    // call must return at once and print nothing.
    auto box = [](const char*, const char*) {
        CapturedStdout capture;
        fail("second");
        fprintf(stderr, capture.finish().empty() ? "[second returned silently]" : "[second printed]");
        EXPECT_TRUE(hasFailed());
    };
    EXPECT_EXIT({ stdoutToStderr(); enableFakeDialogs(box); fail("first"); }, testing::ExitedWithCode(1), "\nfirst\n\\[second returned silently\\]$");
}

TEST(Error, OtherThreadsAreStoppedBeforeTheBox)
{
    static std::atomic<S64> s_counter{0};
    auto box = [](const char*, const char*) {
        S64 a = s_counter.load();
        Thread::sleep(100);
        S64 b = s_counter.load();
        fprintf(stderr, a == b && a > 0 ? "[stopped]" : "[still running]");
    };
    EXPECT_EXIT({
        enableFakeDialogs(box);
        Thread worker;
        worker.start([](void*) { for (;;) s_counter.fetch_add(1); }, nullptr);
        while (s_counter.load() < 1000)
            Thread::yield();
        fail("stop them");
    }, testing::ExitedWithCode(1), "\\[stopped\\]");
}

TEST(Error, FailureOnAnotherThreadEndsTheProcess)
{
    EXPECT_EXIT({
        stdoutToStderr();
        std::thread t([] { fail("from a worker"); });
        t.join();
        Thread::sleep(5000);
    }, testing::ExitedWithCode(1), "\nfrom a worker\n");
}

TEST(ErrorDeathTest, FailureEndsWhileOtherThreadsPrintAllocateAndSetErrors)
{
    // The busy threads are parked wherever the signal finds them: inside printf holding the stdout
    // lock, inside malloc, inside their own record's lock. Nothing after the suspension may wait on
    // such a lock. Each round is a fresh process; a hang shows as the watchdog's exit code 99.
    for (int round = 0; round < 20; round++)
    {
        SCOPED_TRACE(testing::Message() << "round " << round);
        EXPECT_EXIT({
            startWatchdog(10000);
            if (!freopen("/dev/null", "w", stdout))
                std::_Exit(98);
            static std::atomic<int> s_running{0};
            static Thread s_workers[6];
            for (Thread& w : s_workers)
                w.start([](void*) {
                    s_running.fetch_add(1);
                    for (int i = 0;; i++)
                    {
                        printf("busy %d %s %f\n", i, "formatting takes the stdout lock a while", i * 0.5);
                        char* block = new char[64 + (i & 1023)];
                        block[0] = (char)i;
                        delete[] block;
                        setError("busy %d", i);
                        clearError();
                    }
                }, nullptr);
            while (s_running.load() < 6)
                Thread::yield();
            Thread::sleep(2);
            fail("round over");
        }, testing::ExitedWithCode(1), "");
    }
}

TEST(ErrorDeathTest, FailureInAForkedChildEndsTheChild)
{
    // gtest's "fast" style runs the statement in a child made by fork() alone: the child's thread
    // has a new id but the record of the forking thread, and the parent's worker does not exist there.
    Thread::getCurrent();
    static Semaphore s_release(0, 1);
    Thread worker;
    worker.start([](void*) { s_release.acquire(); }, nullptr);

    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT({ startWatchdog(10000); stdoutToStderr(); fail("in the child"); }, testing::ExitedWithCode(1), "\nin the child\n");
    EXPECT_EXIT({ startWatchdog(10000); stdoutToStderr(); setError("pending in the child"); failIfError(); },
                testing::ExitedWithCode(1), "\npending in the child\n");
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    s_release.release();
}

TEST(ErrorDeathTest, UnderATracerTheExitCodeStaysOne)
{
    // strace is a tracer, not a debugger: no SIGTRAP may end the process instead of exit code 1.
    Array<String> argv;
    for (const char* a : { "strace", "-f", "-qq", "-o", "/dev/null", FW_FAIL_PROBE })
        argv.add(a);
    String output;
    S32 exitCode = -1;
    ASSERT_TRUE(platform::runProgram(argv, output, exitCode, 1 << 16, nullptr, nullptr)) << getError().getPtr();
    EXPECT_EQ(1, exitCode) << "expected exit code 1 under strace, got " << exitCode << "; output:\n" << output.getPtr();
    EXPECT_NE(-1, output.indexOf("probe failure")) << "expected the message on standard output, got:\n" << output.getPtr();
}
