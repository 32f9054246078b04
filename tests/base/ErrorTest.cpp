// tests/base/ErrorTest.cpp: per-thread errors and the fatal-failure path.
#include "base/Error.hpp"
#include "base/String.hpp"
#include "base/Thread.hpp"
#include "support/Output.hpp"

#include <gtest/gtest.h>


#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <thread>

using namespace FW;

namespace
{
// Death tests match the child's stderr, and fatal messages go to stdout: join them, fully buffered,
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
