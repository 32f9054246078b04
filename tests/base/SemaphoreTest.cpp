// tests/base/SemaphoreTest.cpp: counts, time-outs and the maximum of FW::Semaphore.
#include "base/Semaphore.hpp"
#include "base/Thread.hpp"
#include "support/Output.hpp"

#include <gtest/gtest.h>


#include <atomic>
#include <cstdio>
#include <thread>

using namespace FW;

namespace
{
} // namespace

// Checks that acquire takes one from the count or times out, that release adds one up to the
// maximum, and that breaking the limits ends the process.
TEST(Semaphore, TimeOutOfZeroOnAnEmptySemaphoreFails)
{
    Semaphore sem(0, 1);
    EXPECT_FALSE(sem.acquire(0));
    EXPECT_FALSE(sem.acquire(10));
    sem.release();
    EXPECT_TRUE(sem.acquire(0));
    EXPECT_EQ(0, sem.getCount());
}

TEST(Semaphore, UnlimitedWaitReturnsAfterARelease)
{
    Semaphore sem(0, 1);
    std::atomic<bool> released{false};
    std::thread t([&] {
        Thread::sleep(20);
        // Set before the release, so a return from acquire that sees false must have come too
        // early.
        released = true;
        sem.release();
    });
    EXPECT_TRUE(sem.acquire(-1));
    EXPECT_TRUE(released.load()) << "expected acquire(-1) to wait for the release";
    t.join();
}

TEST(Semaphore, CountsUpToTheMaximum)
{
    Semaphore sem(2, 3);
    EXPECT_EQ(2, sem.getCount());
    sem.release();
    EXPECT_EQ(3, sem.getCount());
    for (int i = 0; i < 3; i++)
        EXPECT_TRUE(sem.acquire(0)) << "expected count " << i << " to be there";
    EXPECT_FALSE(sem.acquire(0));
}

TEST(Semaphore, ReleaseAboveTheMaximumAndBadCountsAreFatal)
{
    // The count already equals the maximum, so one release exceeds it. The next two cases fail on
    // construction: 2 is above the maximum 1, and a maximum of 0 is refused even with count 0.
    EXPECT_EXIT({ stdoutToStderr(); Semaphore sem(1, 1); sem.release(); }, testing::ExitedWithCode(1), "ReleaseSemaphore\\(\\) failed!");
    EXPECT_EXIT({ stdoutToStderr(); Semaphore sem(2, 1); }, testing::ExitedWithCode(1), "CreateSemaphore\\(\\) failed!");
    EXPECT_EXIT({ stdoutToStderr(); Semaphore sem(0, 0); }, testing::ExitedWithCode(1), "CreateSemaphore\\(\\) failed!");
}
