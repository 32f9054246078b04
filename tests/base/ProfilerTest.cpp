// base/ProfilerTest.cpp: the tree of scopes and its exact printout under a scripted clock, and the main-thread rule.
#include "base/Profiler.hpp"
#include "base/Thread.hpp"
#include "base/Timer.hpp"
#include "support/Output.hpp"

#include <gtest/gtest.h>


#include <string>
#include <thread>

using namespace FW;

namespace
{

// Each read of the clock is a quarter of a second after the previous one.
S64 s_ticks = 0;
S64 quarterSecondClock(void)
{
    s_ticks += 250000000;
    return s_ticks;
}

class ProfilerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        Thread::isMain(); // make sure the test's own thread is the main one
        s_ticks = 0;
        Timer::setCounterForTests(&quarterSecondClock);
    }
    void TearDown() override
    {
        profileEnd(false);
        Timer::setCounterForTests(nullptr);
    }

    static std::string endAndCapture(bool print)
    {
        testing::internal::CaptureStdout();
        profileEnd(print);
        return testing::internal::GetCapturedStdout();
    }

    // One printed line: the name indented and padded to 32 columns, seconds in 8, then the percentage.
    static std::string line(int indent, const std::string& name, const std::string& seconds, const std::string& percent)
    {
        std::string s = std::string(indent, ' ') + name;
        s += std::string(32 - s.size(), ' ');
        s += seconds + std::string(8 - seconds.size(), ' ');
        return s + percent + "\n";
    }
};

} // namespace

TEST_F(ProfilerTest, TreeAndPrintout)
{
    profileStart();
    profilePush("A");
    profilePop();
    profilePush("B");
    profilePush("A");
    profilePop();
    profilePop();

    // Clock reads: root starts at 1, A runs 2..3, root ends at 4; root starts at 5, B runs 6..9 with
    // A below it 7..8, root ends at 10. Root total 8 quarters; "%.0f" rounds 12.5 to even.
    std::string expected = "\n"
        + line(0, "Total time spent", "2.000", "100%")
        + line(2, "A", "0.250", "12%")
        + line(2, "B", "0.750", "38%")
        + line(4, "A", "0.250", "12%")
        + "\n";
    EXPECT_EQ(endAndCapture(true), expected);
}

TEST_F(ProfilerTest, SameTextAtTwoAddressesIsOneName)
{
    char first[] = "Read file";
    char second[] = "Read file";
    profileStart();
    profilePush(first);
    profilePop();
    profilePush(second);
    profilePop();
    // Two runs of the root of 3 quarters each, and one "Read file" node of 1 + 1 quarters.
    std::string expected = "\n"
        + line(0, "Total time spent", "1.500", "100%")
        + line(2, "Read file", "0.500", "33%")
        + "\n";
    EXPECT_EQ(endAndCapture(true), expected);
}

TEST_F(ProfilerTest, OnlyTheRootPrintsNothing)
{
    profileStart();
    EXPECT_EQ(endAndCapture(true), "");
}

TEST_F(ProfilerTest, EndWithoutPrintClearsForTheNextStart)
{
    profileStart();
    profileStart(); // a second start changes nothing
    profilePush("A");
    profilePush("deep");
    // profileEnd closes the open scopes itself.
    EXPECT_EQ(endAndCapture(false), "");

    s_ticks = 0;
    Timer::setCounterForTests(&quarterSecondClock); // also forgets the largest tick seen
    profileStart();
    profilePush("B");
    profilePop();
    std::string expected = "\n"
        + line(0, "Total time spent", "0.750", "100%")
        + line(2, "B", "0.250", "33%")
        + "\n";
    EXPECT_EQ(endAndCapture(true), expected);
}

TEST_F(ProfilerTest, StoppedScopesDoNothingOnAnyThread)
{
    profilePop();           // nothing open, not started
    profilePush("X");
    profilePop();
    std::thread other([] { profilePush("Y"); profilePop(); });
    other.join();
    EXPECT_EQ(endAndCapture(true), "");
    EXPECT_EQ(s_ticks, 0) << "a stopped profiler must not read the clock";
}

TEST_F(ProfilerTest, OtherThreadsAreRefusedWhileStarted)
{
    struct Case { const char* message; void (*call)(void); };
    const Case cases[] =
    {
        { "profileStart\\(\\) can only be used in the main thread!", [] { profileStart(); } },
        { "profilePush\\(\\) can only be used in the main thread!",  [] { profilePush("A"); } },
        { "profilePop\\(\\) can only be used in the main thread!",   [] { profilePop(); } },
        { "profileEnd\\(\\) can only be used in the main thread!",   [] { profileEnd(true); } },
    };
    for (const Case& c : cases)
    {
        EXPECT_EXIT(
        {
            stdoutToStderr();
            Thread::isMain();
            profileStart();
            profilePush("open");
            if (c.call == cases[0].call)
                profileEnd(false);
            std::thread other(c.call);
            other.join();
        }, testing::ExitedWithCode(1), c.message);
    }
}
