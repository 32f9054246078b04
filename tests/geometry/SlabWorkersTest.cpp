// geometry/SlabWorkersTest.cpp: every piece of work runs once, on several threads, and calls inside a piece still finish.
#include "geometry/SlabWorkers.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using namespace FW;

TEST(SlabWorkers, EveryPieceRunsOnce)
{
    struct Case { S64 count; S32 threads; };
    // The cases cover no work at all, one piece for four threads, a single thread, 1000 pieces
    // that do not divide evenly by 3, and far fewer pieces than threads.
    const Case cases[] = { { 0, 4 }, { 1, 4 }, { 5, 1 }, { 1000, 3 }, { 1000, 8 }, { 7, 64 } };
    for (const Case& c : cases)
    {
        // One counter per piece, so a skipped piece shows up as 0 and a repeated one as 2 or more.
        std::vector<std::atomic<S32>> runs((size_t)c.count);
        std::mutex lock;
        std::set<std::thread::id> threads;
        runSlabWork(c.count, c.threads, [&](S64 i) {
            runs[(size_t)i]++;
            // The counters are atomic, but std::set is not, so the insert needs the lock.
            std::lock_guard<std::mutex> hold(lock);
            threads.insert(std::this_thread::get_id());
        });
        for (S64 i = 0; i < c.count; i++)
            EXPECT_EQ(1, runs[(size_t)i].load()) << "piece " << i << " of " << c.count << " on " << c.threads << " threads";
        EXPECT_LE(threads.size(), (size_t)std::max(1, c.threads));
        if (c.threads == 1)
        {
            EXPECT_TRUE(threads.size() <= 1 && (threads.empty() || *threads.begin() == std::this_thread::get_id())) << "one thread: the caller's";
        }
    }
}

TEST(SlabWorkers, CallsFromInsideAPieceAndFromOtherThreadsFinish)
{
    std::atomic<S64> sum(0);
    // i * 10 + j takes each value from 0 to 159 once, so the sum is 12720 only if no inner piece
    // is lost or repeated. A deadlock would hang here rather than fail an expectation.
    runSlabWork(16, 4, [&](S64 i) { runSlabWork(10, 4, [&](S64 j) { sum += i * 10 + j; }); });
    EXPECT_EQ(159 * 160 / 2, sum.load());

    std::atomic<S64> total(0);
    std::vector<std::thread> callers;
    for (S32 t = 0; t < 4; t++)
        callers.emplace_back([&] { runSlabWork(100, 4, [&](S64 i) { total += i; }); });
    for (std::thread& t : callers)
        t.join();
    EXPECT_EQ(4 * 99 * 100 / 2, total.load());
}
