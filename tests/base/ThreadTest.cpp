// tests/base/ThreadTest.cpp: thread records, the registry, user data, start, join and priorities.
#include "base/Thread.hpp"
#include "base/Error.hpp"
#include "base/Semaphore.hpp"
#include "base/String.hpp"
#include "support/Output.hpp"

#include <gtest/gtest.h>


#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

using namespace FW;

namespace
{
// Counts deleter calls per data pointer.
struct Counted
{
    // Starts at zero so that a test can expect an exact total: 1 means deleted once, 2 would
    // reveal a second deletion of the same value.
    int deletes = 0;
};

// A null pointer has no Counted to charge, so those calls are tallied here. The tally outlives a
// single test, so a test sets it to zero before relying on it.
int g_nullDeletes = 0;

// The pointer arrives untyped and is cast, so this function may be registered only with a Counted
// or with null.
void countDelete(void* data)
{
    if (data)
        ((Counted*)data)->deletes++;
    else
        g_nullDeletes++;
}
} // namespace

//------------------------------------------------------------------------

TEST(Thread, GetCurrentFindsTheSameRecordAndTheMainThread)
{
    Thread* a = Thread::getCurrent();
    EXPECT_EQ(a, Thread::getCurrent());
    EXPECT_EQ(Thread::getID(), a->getAttachedID());
    EXPECT_TRUE(Thread::isMain()) << "expected the test's main thread, the first to register, to be the main thread";
    EXPECT_EQ(a, Thread::getMain());

    Thread* other = nullptr;
    // Starts as the value that the last check rejects, so the test cannot pass unless the worker
    // stores its answer.
    bool otherIsMain = true;
    std::thread t([&] {
        other = Thread::getCurrent();
        otherIsMain = Thread::isMain();
        EXPECT_EQ(other, Thread::getCurrent());
        EXPECT_EQ(a, Thread::getMain());
    });
    t.join();
    // Only the addresses are compared: the worker's record has ended with its thread, so other
    // must not be dereferenced here.
    EXPECT_NE(a, other);
    EXPECT_FALSE(otherIsMain);
}

TEST(Thread, SetUserDataReplacesRemovesAndKeepsDeleterPairs)
{
    Thread rec; // a detached record of its own, so the test sees every deleter call
    Counted first, second, third;

    rec.setUserData("k", &first, countDelete);
    EXPECT_EQ(&first, rec.getUserData("k"));
    EXPECT_EQ(nullptr, rec.getUserData("absent"));

    rec.setUserData("k", &second, countDelete);
    EXPECT_EQ(1, first.deletes) << "expected replacing to delete the old value once";
    EXPECT_EQ(0, second.deletes);
    EXPECT_EQ(&second, rec.getUserData("k"));

    // Null for both value and deleter is the request to remove. A null value with a deleter is an
    // entry instead, as the key "n" shows below.
    rec.setUserData("k", nullptr, nullptr);
    EXPECT_EQ(1, second.deletes) << "expected removing to delete the old value";
    EXPECT_EQ(nullptr, rec.getUserData("k"));

    rec.setUserData("k", nullptr, nullptr); // removing an absent key does nothing
    g_nullDeletes = 0;
    rec.setUserData("n", nullptr, countDelete); // a null value with a deleter is stored...
    rec.setUserData("n", &third, countDelete);  // ...so replacing it calls that deleter with null
    EXPECT_EQ(1, g_nullDeletes);
    EXPECT_EQ(&third, rec.getUserData("n"));
    EXPECT_EQ(0, third.deletes);
}

TEST(Thread, DeleterMayUseUserDataOfTheSameRecord)
{
    // Deleters run outside the record's lock.
    static Thread* s_rec;
    Thread rec;
    s_rec = &rec;
    static int s_ran = 0;
    s_ran = 0;
    // The lambda captures nothing, so it reaches the record and the count through statics.
    // Removing the absent "b" changes no data; it is there to enter setUserData again while the
    // outer call is still running this deleter.
    rec.setUserData("a", &rec, [](void*) { s_rec->setUserData("b", nullptr, nullptr); s_ran++; });
    rec.setUserData("a", nullptr, nullptr);
    EXPECT_EQ(1, s_ran);
}

TEST(Thread, DeletingARecordCallsEachRemainingDeleterOnce)
{
    Counted values[5];
    // On the heap, so the test picks the moment of destruction while the values still exist.
    Thread* rec = new Thread;
    for (int i = 0; i < 5; i++)
        rec->setUserData(String("key") + (char)('0' + i), &values[i], countDelete);
    // Brings values[2] to 1 before the record dies. If the destructor called that deleter again,
    // the loop below would find 2.
    rec->setUserData("key2", nullptr, nullptr);
    delete rec;
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(1, values[i].deletes) << "expected one delete of value " << i;
}

TEST(Thread, ForeignThreadRecordsEndWithTheirThread)
{
    // Linux reuses thread ids: a later thread must never be handed an ended thread's record.
    static Counted s_value;
    s_value.deletes = 0;
    // The final count is compared with this one, not with a fixed number, because earlier code in
    // the process decides how many threads are registered here.
    S32 before = Thread::getNumRegistered();
    for (int round = 0; round < 20; round++)
    {
        // A non-null marker: the check for null then passes only if the worker really stored what
        // getUserData returned.
        void* seen = (void*)1;
        std::thread t([&] {
            // The read comes before the write. A record left over from an earlier round would
            // still hold &s_value under this key.
            seen = Thread::getCurrent()->getUserData("mine");
            Thread::getCurrent()->setUserData("mine", &s_value, countDelete);
        });
        t.join();
        EXPECT_EQ(nullptr, seen) << "expected a fresh record in round " << round;
    }
    EXPECT_EQ(20, s_value.deletes) << "expected each ended thread's record to be deleted";
    EXPECT_EQ(before, Thread::getNumRegistered());
}

TEST(Thread, DeletingTheMainRecordEmptiesTheRegistry)
{
    Thread::getCurrent();
    // Stops the test if another thread is registered, because deleting one record could not empty
    // the registry then.
    ASSERT_EQ(1, Thread::getNumRegistered()) << "expected only the main thread to be registered";
    delete Thread::getCurrent();
    // Has to come before the isMain check, which attaches the thread again and so puts a record
    // back into the registry.
    EXPECT_TRUE(Thread::isRegistryEmpty()) << "expected no main thread and no registry storage";
    EXPECT_TRUE(Thread::isMain()) << "expected the next attachment to become the main thread";
}

TEST(Thread, OwnRecordDeletedWithPendingErrorIsFatal)
{
    // EXPECT_EXIT runs its block in a child process, so the fatal exit and the deleted record
    // leave this process alone. It matches the pattern against stderr, hence the redirection
    // first.
    EXPECT_EXIT({ stdoutToStderr(); setError("left over"); delete Thread::getCurrent(); }, testing::ExitedWithCode(1), "\nleft over\n");
    // Here the record ends with its thread, not through an explicit delete. If that were not
    // fatal, the block would return after the sleep and the check would fail.
    EXPECT_EXIT({ stdoutToStderr(); std::thread t([] { setError("worker left %d", 7); }); t.join(); Thread::sleep(5000); },
                testing::ExitedWithCode(1), "\nworker left 7\n");
}

//------------------------------------------------------------------------

TEST(Thread, StartRunsTheFunctionOnANewRegisteredThread)
{
    struct Seen
    {
        Thread* record = nullptr;
        U32     id = 0;
        bool    isMain = true;
        S32     priority = 99;
    } seen;
    Thread::getCurrent(); // the test's thread registers first and is the main thread
    Thread t;
    // Set while the record has no thread, so the value can only be stored; start has to apply it
    // before the function reads the priority back.
    t.setPriority(Thread::Priority_BelowNormal);
    t.start([](void* p) {
        Seen* s = (Seen*)p;
        s->record = Thread::getCurrent();
        s->id = Thread::getID();
        s->isMain = Thread::isMain();
        s->priority = Thread::getCurrent()->getPriority();
    }, &seen);
    t.join();
    EXPECT_EQ(&t, seen.record) << "expected getCurrent on the new thread to find the started record";
    EXPECT_NE(Thread::getID(), seen.id);
    EXPECT_FALSE(seen.isMain);
    EXPECT_EQ(Thread::Priority_BelowNormal, seen.priority) << "expected the stored priority to be in force";
    EXPECT_FALSE(t.isAlive());
    EXPECT_EQ(0u, t.getAttachedID()) << "expected the ended record to be detached";
}

TEST(Thread, StartReturnsWithTheThreadRegistered)
{
    static Semaphore s_release(0, 1);
    Thread t;
    // Taken with t already constructed, so the one extra registration below comes from start
    // alone.
    S32 before = Thread::getNumRegistered();
    // The semaphore starts at 0, which holds the thread inside its function until the release
    // below, so it cannot end during the checks.
    t.start([](void*) { s_release.acquire(); }, nullptr);
    EXPECT_TRUE(t.isAlive());
    EXPECT_NE(0u, t.getAttachedID());
    EXPECT_EQ(before + 1, Thread::getNumRegistered());
    s_release.release();
    t.join();
    EXPECT_EQ(before, Thread::getNumRegistered());
}

TEST(Thread, StartingAgainWaitsForThePreviousRun)
{
    // Counts finished runs in order, 0 to 1 to 2. A second run that did not wait would find 0
    // where it expects 1 and change nothing; the first would then set 1, and the final check would
    // see 1 instead of 2.
    static std::atomic<int> s_step{0};
    static Semaphore s_firstRunning(0, 1);
    s_step = 0;
    Thread t;
    t.start([](void*) {
        s_firstRunning.release();
        Thread::sleep(100);
        int expected = 0;
        s_step.compare_exchange_strong(expected, 1); // the first run ends first
    }, nullptr);
    // Makes sure the first function is already running, so the second start meets a live run.
    s_firstRunning.acquire();
    t.start([](void*) {
        int expected = 1;
        s_step.compare_exchange_strong(expected, 2);
    }, nullptr);
    t.join();
    EXPECT_EQ(2, s_step.load()) << "expected the second run to start only after the first ended";
}

TEST(Thread, RecordStaysRegisteredWhileAnOperationIsInProgress)
{
    static Semaphore s_go(0, 1);
    static Semaphore s_returned(0, 1);
    Thread t;
    t.start([](void*) { s_go.acquire(); s_returned.release(); }, nullptr);
    // Taken while the thread is still blocked on s_go, so the reference is in place before the
    // thread can end.
    t.acquireRef();
    s_go.release();
    s_returned.acquire();
    Thread::sleep(50); // let the thread run to its end
    EXPECT_NE(0u, t.getAttachedID()) << "expected the record to wait for the operation in progress";
    // The reference has to go before the final check, which expects the record to be detached
    // after the join.
    t.releaseRef();
    t.join();
    EXPECT_EQ(0u, t.getAttachedID());
}

TEST(Thread, PendingErrorOfAStartedThreadIsCleared)
{
    // A function that clears its error ends quietly; the record's user data dies with the record.
    Thread t;
    t.start([](void*) { setError("handled"); clearError(); }, nullptr);
    t.join();
    EXPECT_FALSE(hasError());
}

TEST(Thread, PriorityOfADetachedRecordIsTheStoredOne)
{
    Thread t;
    EXPECT_EQ(Thread::Priority_Normal, t.getPriority());
    t.setPriority(Thread::Priority_Highest);
    EXPECT_EQ(Thread::Priority_Highest, t.getPriority());
    EXPECT_FALSE(t.isAlive());
}

TEST(Thread, MisuseOfOwnRecordIsFatal)
{
    // A second start waits for the previous run, which here is the calling thread itself. That
    // wait could not end, so the call is fatal instead. The record is static because the lambda
    // captures nothing.
    EXPECT_EXIT({
        stdoutToStderr();
        static Thread s_t;
        s_t.start([](void*) { s_t.start([](void*) {}, nullptr); }, nullptr);
        Thread::sleep(5000);
    }, testing::ExitedWithCode(1), "Thread::start called from the thread that the record runs");
    EXPECT_EXIT({ stdoutToStderr(); Thread::getCurrent()->join(); }, testing::ExitedWithCode(1), "Thread::join on the calling thread's own record");
}
