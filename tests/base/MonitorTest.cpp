// tests/base/MonitorTest.cpp: FW::Monitor's recursion, wait and notify.
#include "base/Monitor.hpp"
#include "base/Semaphore.hpp"
#include "base/Thread.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace FW;

// Drives one monitor from several threads to check nested entry, wait, notify and notifyAll.
// Shared plain variables are touched only inside the monitor or after a join, while values that
// are polled from outside it are atomic. Checks that something has not happened use a short sleep
// to give a wrong implementation time to show itself.
TEST(Monitor, EnteredTwiceMustBeLeftTwiceBeforeAnotherEnters)
{
    Monitor mon;
    std::atomic<bool> otherInside{false};
    mon.enter();
    mon.enter();
    std::thread t([&] {
        mon.enter();
        otherInside = true;
        mon.leave();
    });
    mon.leave();
    Thread::sleep(50);
    EXPECT_FALSE(otherInside.load()) << "expected the monitor to stay held after one of two leaves";
    mon.leave();
    t.join();
    EXPECT_TRUE(otherInside.load());
}

TEST(Monitor, WaitInsideANestedEntryDoesNotDeadlockAndRestoresTheDepth)
{
    Monitor mon;
    bool ready = false;
    std::atomic<bool> otherReentered{false};
    std::thread waiter([&] {
        mon.enter();
        mon.enter();
        // The flag is tested inside the monitor, so if the notifier runs first, the waiter sees
        // ready already set and never waits.
        while (!ready)
            mon.wait(); // must give up both levels, or the notifier below never gets in
        mon.leave();
        // Still inside at depth 1: a second thread must not get in yet.
        std::thread probe([&] {
            mon.enter();
            otherReentered = true;
            mon.leave();
        });
        Thread::sleep(50);
        EXPECT_FALSE(otherReentered.load()) << "expected wait to restore depth 2";
        mon.leave();
        probe.join();
    });
    // Gives the waiter time to reach wait, so that the nested case is really exercised; the
    // outcome is right in either order.
    Thread::sleep(20);
    mon.enter();
    ready = true;
    mon.notify();
    mon.leave();
    waiter.join();
    EXPECT_TRUE(otherReentered.load());
}

TEST(Monitor, NotifyWithoutWaitersDoesNothing)
{
    Monitor mon;
    mon.enter();
    mon.notify();
    mon.notifyAll();
    mon.leave();
    // A later waiter is not woken by the notification that came before it.
    std::atomic<bool> woke{false};
    std::thread t([&] {
        mon.enter();
        // A bare wait without a condition loop, so any return from it shows up in woke.
        mon.wait();
        woke = true;
        mon.leave();
    });
    Thread::sleep(50);
    EXPECT_FALSE(woke.load());
    mon.enter();
    mon.notify();
    mon.leave();
    t.join();
    EXPECT_TRUE(woke.load());
}

TEST(Monitor, NotifyAllWakesEveryWaiter)
{
    Monitor mon;
    int generation = 0;
    int waiting = 0;
    int woken = 0;
    std::thread threads[4];
    for (std::thread& t : threads)
        t = std::thread([&] {
            mon.enter();
            waiting++;
            while (generation == 0)
                mon.wait();
            woken++;
            mon.leave();
        });
    for (;;)
    {
        mon.enter();
        // Each thread raises waiting and then waits without leaving in between, so seeing 4 here
        // means all four have given up the monitor inside wait.
        bool all = (waiting == 4);
        mon.leave();
        if (all)
            break;
        Thread::yield();
    }
    mon.enter();
    // Set before the notification and under the same entry, so a woken thread finds its loop
    // condition false.
    generation = 1;
    mon.notifyAll();
    mon.leave();
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(4, woken);
}

TEST(Monitor, ProducerConsumerHandsOverEveryItem)
{
    Monitor mon;
    // Each side waits for the opposite state of the slot, so an item cannot be overwritten before
    // it is taken.
    int slot = -1;  // -1 empty
    long long sum = 0;
    std::thread consumer([&] {
        for (int i = 0; i < 1000; i++)
        {
            mon.enter();
            while (slot < 0)
                mon.wait();
            sum += slot;
            slot = -1;
            mon.notifyAll();
            mon.leave();
        }
    });
    for (int i = 0; i < 1000; i++)
    {
        mon.enter();
        while (slot >= 0)
            mon.wait();
        slot = i;
        mon.notifyAll();
        mon.leave();
    }
    consumer.join();
    // The items 0 to 999 add up to 499500; a lost or repeated nonzero item would change the sum.
    EXPECT_EQ(999LL * 1000 / 2, sum);
}
