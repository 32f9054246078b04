// base/Monitor.hpp: a recursive lock with wait and notify.
#pragma once

#include "base/Defs.hpp"

#include <condition_variable>
#include <mutex>

namespace FW
{

class Monitor
{
public:
                        Monitor     (void);
                        ~Monitor    (void);

    void                enter       (void);     // blocks until the caller owns the monitor; the owner may enter again and must leave as often
    void                leave       (void);     // the caller must own the monitor
    void                wait        (void);     // owner only: releases the monitor completely, sleeps until notified, then owns it again at the same depth. Callers loop on their condition.
    void                notify      (void);     // wakes one waiting thread, if any; never blocks on a waiter
    void                notifyAll   (void);     // wakes every waiting thread

private:
                        Monitor     (const Monitor&) = delete;
    Monitor&            operator=   (const Monitor&) = delete;

    std::mutex          m_mutex;        // guards every field below
    std::condition_variable m_freed;    // signalled when the monitor becomes free
    std::condition_variable m_wakeup;   // signalled by notify
    U32                 m_owner;        // system id of the owner; meaningful while m_enterCount > 0
    S32                 m_enterCount;   // recursion depth of the owner; 0 = free
    U64                 m_waitTickets;  // tickets handed to waiters so far, in arrival order
    U64                 m_wakeTickets;  // waiters with a ticket below this are released; <= m_waitTickets
                                        // (tickets keep a notification for the waiters that were there: a later one cannot steal it)
};

} // namespace FW
