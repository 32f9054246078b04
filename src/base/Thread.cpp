// base/Thread.cpp: thread records, their registry and user data, thread start, priorities and suspension.
#include "base/Thread.hpp"
#include "base/Array.hpp"
#include "base/Error.hpp"
#include "base/Hash.hpp"
#include "base/Semaphore.hpp"
#include "base/String.hpp"
#include "platform/Threads.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

namespace FW
{

//------------------------------------------------------------------------
// Mutex

Mutex::Mutex(void)              {}
Mutex::~Mutex(void)             {}
void Mutex::enter(void)         { m_mutex.lock(); }
void Mutex::leave(void)         { m_mutex.unlock(); }
bool Mutex::tryEnter(void)      { return m_mutex.try_lock(); }

//------------------------------------------------------------------------
// The handle of one run of a thread. Shared between the record (while attached) and the thread
// itself, which marks it finished after its last touch of the record; Linux reuses thread ids, so
// this, not the id, is what tells whether the thread still runs.

struct Thread::Control
{
    std::mutex              mutex;
    std::condition_variable cond;
    bool                    finished = false;   // under mutex
    U32                     tid = 0;
    U32                     pid = 0;            // the process the thread ran in (a forked child has other threads)
    U64                     pthread = 0;
    std::atomic<S32>        refs{2};            // the record's m_handle and the thread's own
};

static void releaseControl(Thread::Control* ctl)
{
    if (ctl && ctl->refs.fetch_sub(1) == 1)
        delete ctl;
}

struct Thread::UserData
{
    Hash<String, ThreadUserData> table;
};

//------------------------------------------------------------------------
// The registry. The lock is built in place and never destroyed, so records made by static
// initialisers or destroyed by static destructors find it working.

alignas(Mutex) static unsigned char s_threadLockStorage[sizeof(Mutex)];

static Mutex& threadLock(void)
{
    static Mutex* lock = new (s_threadLockStorage) Mutex;
    return *lock;
}

static Array<Thread*>   s_threads;          // under threadLock; every attached record
static Thread*          s_mainThread = nullptr;

//------------------------------------------------------------------------
// Per-thread state: plain pointers (constant-initialised, readable at any time), and a guard whose
// destructor runs when the thread ends.

static thread_local Thread*             t_record = nullptr;
static thread_local Thread::Control*    t_control = nullptr;

namespace
{
struct ExitGuard
{
    bool armed = false;
    ~ExitGuard();
};
thread_local ExitGuard t_exitGuard;
}

ExitGuard::~ExitGuard()
{
    // A record made for a foreign thread dies with it. The process's initial thread is left alone:
    // its record is the main record, deleted by its owner, and this runs during exit().
    Thread* rec = t_record;
    if (rec && platform::getCurrentThreadId() != platform::getCurrentProcessId())
        delete rec; // own thread: reports a pending error, detaches, runs the deleters

    Thread::Control* ctl = t_control;
    t_control = nullptr;
    if (ctl)
    {
        {
            std::lock_guard<std::mutex> lk(ctl->mutex);
            ctl->finished = true;
        }
        ctl->cond.notify_all();
        releaseControl(ctl);
    }
}

//------------------------------------------------------------------------

Thread::Thread(void)
:   m_refCount          (0),
    m_id                (0),
    m_handle            (nullptr),
    m_priority          (Priority_Normal),
    m_exited            (false),
    m_userData          (new UserData),
    m_implicit          (false),
    m_priorityRefused   (false)
{
}

//------------------------------------------------------------------------

Thread::~Thread(void)
{
    if (t_record == this)
    {
        failIfError();
        acquireRef();
        m_lock.enter();
        m_exited = true;
        m_lock.leave();
        releaseRef();
        detach();       // also when an operation of another thread still holds a reference
        t_record = nullptr;
    }
    else
    {
        FW_ASSERT(!m_implicit && "a record made by Thread::getCurrent is deleted by its own thread");
        join();
    }

    // Deleters run outside the lock; a deleter may use thread user data of its own.
    Hash<String, ThreadUserData>& table = m_userData->table;
    for (S32 s = table.firstSlot(); s != -1; s = table.nextSlot(s))
    {
        ThreadUserData& ud = table.getSlot(s).value;
        if (ud.deleter)
            ud.deleter(ud.data);
    }
    delete m_userData;
}

//------------------------------------------------------------------------

Thread* Thread::getCurrent(void)
{
    if (t_record)
        return t_record;

    Thread* rec = new Thread;
    rec->m_implicit = true;
    rec->attachCurrent();
    return rec;
}

//------------------------------------------------------------------------

Thread* Thread::getMain(void)
{
    getCurrent();
    threadLock().enter();
    Thread* main = s_mainThread;
    threadLock().leave();
    return main;
}

//------------------------------------------------------------------------

bool Thread::isMain(void)
{
    Thread* cur = getCurrent();
    threadLock().enter();
    bool res = (cur == s_mainThread);
    threadLock().leave();
    return res;
}

//------------------------------------------------------------------------

U32 Thread::getID(void)
{
    return platform::getCurrentThreadId();
}

void Thread::sleep(S32 ms)
{
    platform::sleepMillis(ms);
}

void Thread::yield(void)
{
    platform::yieldThread();
}

//------------------------------------------------------------------------

void* Thread::getUserData(const String& key)
{
    m_lock.enter();
    ThreadUserData* ud = m_userData->table.search(key);
    void* data = ud ? ud->data : nullptr;
    m_lock.leave();
    return data;
}

//------------------------------------------------------------------------

void Thread::setUserData(const String& key, void* data, DeleteFunc deleter)
{
    ThreadUserData pair = { data, deleter };
    ThreadUserData old = { nullptr, nullptr };
    bool exchanged = false;
    bool removing = (!data && !deleter);

    m_lock.enter();
    Hash<String, ThreadUserData>& table = m_userData->table;
    ThreadUserData* found = table.search(key);
    if (found)
    {
        old = *found;
        exchanged = true;
        if (removing)
            table.remove(key);
        else
            *found = pair;
    }
    else if (!removing)
        table.add(key, pair);
    m_lock.leave();

    if (exchanged && old.deleter)
        old.deleter(old.data);
}

//------------------------------------------------------------------------

void Thread::suspendAll(void)
{
    // Taken for good: the caller is on its way to the process's end. While it is held no record
    // can detach, so the handles read below stay valid. The records' own locks are not taken:
    // a thread may hold one while it waits for this lock.
    threadLock().enter();
    // The caller is known by its own handle, not by its id: in a child made by fork() the forking
    // thread keeps its handle but has a new id, and the parent's other threads do not exist at all.
    U32 pid = platform::getCurrentProcessId();
    for (S32 i = 0; i < s_threads.getSize(); i++)
    {
        Thread* t = s_threads[i];
        Control* ctl = t->m_handle;
        if (!ctl || ctl == t_control || ctl->pid != pid)
            continue;
        // A thread parked while it held this mutex would block us: give up on it after a while.
        std::unique_lock<std::mutex> lk(ctl->mutex, std::defer_lock);
        bool locked = false;
        for (int tries = 0; tries < 100 && !locked; tries++)
        {
            locked = lk.try_lock();
            if (!locked)
                platform::sleepMillis(1);
        }
        if (locked && !ctl->finished)
            platform::suspendThread(ctl->pthread);
        // The lock guards only "finished"; a parked thread never takes it again, so it is kept locked.
        if (locked)
            lk.release();
    }
}

//------------------------------------------------------------------------

void Thread::acquireRef(void)
{
    m_lock.enter();
    m_refCount++;
    m_lock.leave();
}

//------------------------------------------------------------------------

void Thread::releaseRef(void)
{
    m_lock.enter();
    FW_ASSERT(m_refCount > 0 && "Thread::releaseRef without acquireRef");
    if (m_refCount-- == 1 && m_exited)
    {
        m_exited = false;
        detach();
    }
    m_lock.leave();
}

//------------------------------------------------------------------------

void Thread::attachCurrent(void)
{
    Control* ctl = new Control;
    ctl->tid = platform::getCurrentThreadId();
    ctl->pid = platform::getCurrentProcessId();
    ctl->pthread = platform::getCurrentThreadHandle();

    threadLock().enter();
    FW_ASSERT(!m_handle && "Thread::attachCurrent on an attached record");
    m_id = ctl->tid;
    m_handle = ctl;
    if (!s_mainThread)
        s_mainThread = this;
    s_threads.add(this);
    threadLock().leave();

    // The thread's own reference, dropped when it ends. A thread that attached before keeps its
    // first run's handle alive too (it is released at the thread's end all the same).
    if (t_control)
        releaseControl(t_control);
    t_control = ctl;
    t_record = this;
    t_exitGuard.armed = true;
}

//------------------------------------------------------------------------

void Thread::detach(void)
{
    threadLock().enter();
    Control* ctl = m_handle;
    if (!ctl)
    {
        threadLock().leave();
        return;
    }
    if (s_mainThread == this)
        s_mainThread = nullptr;
    s_threads.removeItem(this);
    if (!s_threads.getSize())
        s_threads.reset();
    m_handle = nullptr;
    m_id = 0;
    threadLock().leave();

    if (t_record == this)
        t_record = nullptr;
    releaseControl(ctl);
}

//------------------------------------------------------------------------

void Thread::join(void)
{
    FW_ASSERT(t_record != this && "Thread::join on the calling thread's own record");
    acquireRef();
    Control* ctl = m_handle; // stays set while we hold a reference
    if (ctl)
    {
        std::unique_lock<std::mutex> lk(ctl->mutex);
        ctl->cond.wait(lk, [ctl] { return ctl->finished; });
    }
    m_lock.enter();
    m_exited = true;
    m_lock.leave();
    releaseRef();
}

//------------------------------------------------------------------------

S32 Thread::getNumRegistered(void)
{
    threadLock().enter();
    S32 n = s_threads.getSize();
    threadLock().leave();
    return n;
}

bool Thread::isRegistryEmpty(void)
{
    threadLock().enter();
    bool empty = (s_threads.getSize() == 0 && s_threads.getCapacity() == 0 && !s_mainThread);
    threadLock().leave();
    return empty;
}

//------------------------------------------------------------------------
// Start, liveness, priority

namespace
{
struct StartParams
{
    Thread*             thread;
    Thread::ThreadFunc  func;
    void*               param;
    Semaphore*          started;
};
}

void Thread::start(ThreadFunc func, void* param)
{
    // Starting from the thread itself would join itself and never return.
    FW_ASSERT(t_record != this && "Thread::start called from the thread that the record runs");
    // Such a record dies with its thread, so it cannot outlive a join.
    FW_ASSERT(!m_implicit && "Thread::start on a record that Thread::getCurrent made for a running thread");

    m_startLock.enter();
    join();

    Semaphore started(1, 1);
    started.acquire();
    StartParams params = { this, func, param, &started };
    int err = platform::startDetachedThread(threadEntry, &params);
    if (err)
    {
        m_startLock.leave();
        failWin32Call("CreateThread", err);
        return;
    }
    started.acquire();
    m_startLock.leave();
}

//------------------------------------------------------------------------

void Thread::threadEntry(void* startParams)
{
    StartParams params = *(StartParams*)startParams;
    Thread* t = params.thread;

    t->attachCurrent();
    t->setPriority(t->m_priority);
    params.started->release(); // the starter continues; params are not read after this

    params.func(params.param);

    // Detached meanwhile by someone else: the record is not ours any more.
    threadLock().enter();
    bool registered = (t->m_handle == t_control && t_control);
    threadLock().leave();
    if (!registered)
    {
        t_record = nullptr;
        return;
    }

    failIfError();
    t->getPriority();
    t->acquireRef();
    t->m_lock.enter();
    t->m_exited = true;
    t->m_lock.leave();
    t_record = nullptr;
    t->releaseRef(); // the record may be deleted by its owner from here on
}

//------------------------------------------------------------------------

bool Thread::isAlive(void)
{
    acquireRef();
    bool alive = false;
    Control* ctl = m_handle;
    if (ctl)
    {
        {
            std::lock_guard<std::mutex> lk(ctl->mutex);
            alive = !ctl->finished;
        }
        if (!alive)
        {
            m_lock.enter();
            m_exited = true;
            m_lock.leave();
        }
    }
    releaseRef();
    return alive;
}

//------------------------------------------------------------------------

S32 Thread::getPriority(void)
{
    acquireRef();
    Control* ctl = m_handle;
    if (ctl)
    {
        std::lock_guard<std::mutex> lk(ctl->mutex);
        int nice = 0;
        int err = ctl->finished ? ESRCH : platform::getThreadNice(ctl->tid, &nice);
        if (err == 0)
        {
            // Several levels share a nice value, and a refused raise leaves the old one in force:
            // keep the stored level in both cases.
            if (!m_priorityRefused && nice != platform::niceForPriority(m_priority))
                m_priority = platform::priorityForNice(nice);
        }
        else if (err != ESRCH)
        {
            releaseRef();
            failWin32Call("GetThreadPriority", err);
            return m_priority;
        }
    }
    S32 res = m_priority;
    releaseRef();
    return res;
}

//------------------------------------------------------------------------

void Thread::setPriority(S32 priority)
{
    acquireRef();
    m_priority = priority;
    Control* ctl = m_handle;
    int err = 0;
    if (ctl)
    {
        std::lock_guard<std::mutex> lk(ctl->mutex);
        if (!ctl->finished)
            err = platform::setThreadNice(ctl->tid, platform::niceForPriority(priority));
        m_priorityRefused = (err == EPERM || err == EACCES);
        if (err == EPERM || err == EACCES || err == ESRCH)
            err = 0;
    }
    releaseRef();
    if (err)
        failWin32Call("SetThreadPriority", err);
}

//------------------------------------------------------------------------
} // namespace FW
