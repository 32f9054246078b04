// base/Thread.hpp: the per-thread record with its user data, the thread registry, and the framework's recursive lock.
#pragma once

#include "base/Defs.hpp"

#include <mutex>

namespace FW
{

class String;

//------------------------------------------------------------------------

// The recursive lock of the framework: the owner may enter again and must leave as often. Blocks, never times out.
class Mutex
{
public:
                        Mutex       (void);
                        ~Mutex      (void);

    void                enter       (void);             // blocks until the calling thread owns the lock
    void                leave       (void);             // the caller must own the lock
    bool                tryEnter    (void);             // true when the lock was taken without waiting

private:
                        Mutex       (const Mutex&) = delete;
    Mutex&              operator=   (const Mutex&) = delete;

    std::recursive_mutex m_mutex;
};

//------------------------------------------------------------------------

// One named value in a thread's record; the deleter (or null) destroys data when the entry is replaced or removed, or
// the record dies.
struct ThreadUserData
{
    void*               data;
    void                (*deleter)(void* data);
};

//------------------------------------------------------------------------

// Every thread that runs framework code has one record, found through a thread_local pointer.
// The first thread that gets a record is the main thread. A record made by Thread::getCurrent for a
// thread that was not started through Thread::start (a foreign thread) is deleted when that thread
// ends; the main thread's record is deleted by its owner (the process entry).
class Thread
{
public:
    typedef void        (*ThreadFunc)(void* param);
    typedef void        (*DeleteFunc)(void* data);

    enum // Priorities, on the Win32 scale; mapped to per-thread nice values.
    {
        Priority_Idle           = -15,
        Priority_Lowest         = -2,
        Priority_BelowNormal    = -1,
        Priority_Normal         = 0,
        Priority_AboveNormal    = 1,
        Priority_Highest        = 2,
        Priority_TimeCritical   = 15,
    };

public:
                        Thread          (void);         // a detached record: no thread, priority normal
                        ~Thread         (void);         // own thread: failIfError, then detach; other thread: join. Then runs every deleter once.

    // Starting and waiting (the record's own thread).
    void                start           (ThreadFunc func, void* param); // joins any previous run, then runs func(param) on a new thread; returns once it is registered with its priority applied. Fatal when called from the record's own thread.
    bool                isAlive         (void);         // true while the attached thread runs
    void                join            (void);         // waits until the attached thread has ended and detaches the record; returns at once when detached
    S32                 getPriority     (void);         // the stored priority: the last one set (a refused raise included), or the level of the thread's nice value when something else changed it; a failed read is fatal
    void                setPriority     (S32 priority); // stores it and applies it when attached; a raise the system refuses (no privilege) stays stored, unapplied, without an error; other failures are fatal

    // The calling thread.
    static Thread*      getCurrent      (void);         // the caller's record, created and registered on first use
    static Thread*      getMain         (void);         // registers the caller, then returns the main thread's record (null once that was deleted)
    static bool         isMain          (void);         // whether the caller is the main thread
    static U32          getID           (void);         // the caller's system thread id
    static void         sleep           (S32 ms);       // suspends the caller for ms milliseconds (nothing for ms <= 0)
    static void         yield           (void);         // gives up the rest of the time slice

    // Named per-thread values, guarded by the record's own lock.
    void*               getUserData     (const String& key);                        // the data stored under key, or null
    void                setUserData     (const String& key, void* data, DeleteFunc deleter = nullptr); // stores or replaces (calling the old deleter outside the lock); data and deleter both null remove the key

    // Fatal-failure support: stops every other registered thread for good; never returns the registry lock.
    static void         suspendAll      (void);

    // Operations in progress on the record; an ended thread's record detaches when the last one ends.
    void                acquireRef      (void);
    void                releaseRef      (void);

    // Registry maintenance (used by start and getCurrent).
    void                attachCurrent   (void);         // binds the record to the calling thread and registers it
    void                detach          (void);         // unregisters the record and drops its handle; nothing when detached

    // Inspection, for tests.
    U32                 getAttachedID   (void) const    { return m_id; }    // system id of the attached thread, 0 when detached
    static S32          getNumRegistered(void);         // records in the registry
    static bool         isRegistryEmpty (void);         // the registry holds no records and no storage

    struct UserData;                                    // the user-data table (in Thread.cpp)
    struct Control;                                     // the handle: liveness and system ids of one run (in Thread.cpp)

private:
                        Thread          (const Thread&) = delete;
    Thread&             operator=       (const Thread&) = delete;

    static void         threadEntry     (void* startParams);

private:
    Mutex               m_lock;         // guards m_refCount, m_exited and m_userData
    S32                 m_refCount;     // operations in progress
    Mutex               m_startLock;    // serialises start
    U32                 m_id;           // system id of the attached thread; 0 while detached
    Control*            m_handle;       // shared with the running thread; null while detached
    S32                 m_priority;     // the last one set or read; applied at start
    bool                m_exited;       // ended or joined; detaches when the last operation ends
    UserData*           m_userData;     // never null
    bool                m_implicit;     // made by getCurrent for a foreign thread: deleted at that thread's end
    bool                m_priorityRefused; // the last setPriority was refused by the system
};

//------------------------------------------------------------------------
} // namespace FW
