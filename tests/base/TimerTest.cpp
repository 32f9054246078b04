// base/TimerTest.cpp: measurements from a scripted counter, the clamp that keeps time from running backwards, also across threads.
#include "base/Timer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace FW;

namespace
{

// A counter that returns the scripted values in order, then repeats the last one.
std::vector<S64> s_script;
size_t s_scriptPos = 0;
S64 scriptedCounter(void)
{
    S64 v = s_script[s_scriptPos < s_script.size() ? s_scriptPos : s_script.size() - 1];
    s_scriptPos++;
    return v;
}

class TimerTest : public testing::Test
{
protected:
    void script(std::vector<S64> values)
    {
        s_script = std::move(values);
        s_scriptPos = 0;
        Timer::setCounterForTests(&scriptedCounter);
    }
    void TearDown() override { Timer::setCounterForTests(nullptr); }
};

const S64 TicksPerSecond = 1000000000; // the steady clock counts nanoseconds

} // namespace

TEST_F(TimerTest, FirstEndStartsAndReturnsZero)
{
    script({ 1000, 1000 + TicksPerSecond / 2, 1000 + TicksPerSecond * 2 });
    Timer t;
    EXPECT_EQ(t.getStartTicks(), -1);
    EXPECT_EQ(t.end(), 0.0f);
    EXPECT_EQ(t.getStartTicks(), 1000);
    EXPECT_FLOAT_EQ(t.end(), 0.5f);
    EXPECT_FLOAT_EQ(t.end(), 1.5f);
    EXPECT_EQ(t.getTotalTicks(), 2 * TicksPerSecond);
    EXPECT_FLOAT_EQ(t.getTotal(), 2.0f);
}

TEST_F(TimerTest, GetElapsedDoesNotRestart)
{
    script({ 100, 100 + TicksPerSecond, 100 + 3 * TicksPerSecond, 100 + 4 * TicksPerSecond });
    Timer t;
    EXPECT_EQ(t.getElapsed(), 0.0f);           // starts it
    EXPECT_FLOAT_EQ(t.getElapsed(), 1.0f);
    EXPECT_FLOAT_EQ(t.end(), 3.0f);            // still from the first start
    EXPECT_FLOAT_EQ(t.getElapsed(), 1.0f);     // from the end
    EXPECT_EQ(t.getTotalTicks(), 3 * TicksPerSecond);
}

TEST_F(TimerTest, CounterGoingBackIsClamped)
{
    script({ 5000, 3000, 4000, 6000 });
    EXPECT_EQ(Timer::queryTicks(), 5000);
    EXPECT_EQ(Timer::queryTicks(), 5000);
    EXPECT_EQ(Timer::queryTicks(), 5000);
    EXPECT_EQ(Timer::queryTicks(), 6000);

    script({ 2 * TicksPerSecond, TicksPerSecond });
    Timer t;
    t.end();
    EXPECT_EQ(t.end(), 0.0f) << "a counter that went back must not give negative time";
}

// Every thread's counter jitters backwards; still no read may return less than a value any
// thread has seen before it (published through an atomic maximum).
std::atomic<S64> s_jitterBase{0};
S64 jitteryCounter(void)
{
    S64 n = s_jitterBase.fetch_add(1) + 1000000;
    return n - (n % 13) * 97;
}

TEST_F(TimerTest, TimeNeverRunsBackwardsAcrossThreads)
{
    Timer::setCounterForTests(&jitteryCounter);
    std::atomic<S64> published{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++)
        threads.emplace_back([&]
        {
            S64 mine = 0;
            for (int k = 0; k < 20000; k++)
            {
                S64 seen = published.load(std::memory_order_acquire);
                S64 now = Timer::queryTicks();
                if (now < seen || now < mine)
                    failures++;
                mine = now;
                S64 cur = published.load(std::memory_order_relaxed);
                while (cur < now && !published.compare_exchange_weak(cur, now, std::memory_order_release))
                    ;
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST_F(TimerTest, RealClockAdvances)
{
    EXPECT_DOUBLE_EQ(Timer::getSecondsPerTick(), 1e-9);
    Timer t;
    t.start();
    S64 before = Timer::queryTicks();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GT(Timer::queryTicks(), before);
    EXPECT_GE(t.getElapsed(), 0.019f);
}
