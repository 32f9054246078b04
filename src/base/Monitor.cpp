// base/Monitor.cpp: the recursive monitor. One mutex guards an explicit owner and depth, so wait
// can give up every level of a nested entry and take them all back afterwards.
#include "base/Monitor.hpp"
#include "platform/Threads.hpp"

namespace FW
{

//------------------------------------------------------------------------

Monitor::Monitor(void)
:   m_owner         (0),
    m_enterCount    (0),
    m_waitTickets   (0),
    m_wakeTickets   (0)
{
}

//------------------------------------------------------------------------

Monitor::~Monitor(void)
{
}

//------------------------------------------------------------------------

void Monitor::enter(void)
{
    // The thread id is read before m_mutex is taken, which keeps the locked part short. The mutex
    // is held only for the bookkeeping; the monitor itself is held by m_enterCount being above 0.
    U32 self = platform::getCurrentThreadId();
    std::unique_lock<std::mutex> lk(m_mutex);
    // The count is tested along with the owner because m_owner keeps the last owner's id after the
    // monitor is freed.
    if (m_enterCount > 0 && m_owner == self)
    {
        m_enterCount++;
        return;
    }
    m_freed.wait(lk, [this] { return m_enterCount == 0; });
    m_owner = self;
    m_enterCount = 1;
}

//------------------------------------------------------------------------

void Monitor::leave(void)
{
    std::unique_lock<std::mutex> lk(m_mutex);
    FW_ASSERT(m_enterCount > 0 && m_owner == platform::getCurrentThreadId() && "Monitor::leave by a thread that is not inside");
    // Only the outermost leave frees the monitor: at depth 2 this drops to 1 and nobody is woken.
    if (--m_enterCount == 0)
    {
        lk.unlock();
        m_freed.notify_one();
    }
}

//------------------------------------------------------------------------

void Monitor::wait(void)
{
    U32 self = platform::getCurrentThreadId();
    std::unique_lock<std::mutex> lk(m_mutex);
    FW_ASSERT(m_enterCount > 0 && m_owner == self && "Monitor::wait outside the monitor");

    // The depth lives on this thread's stack, since other owners will overwrite m_enterCount
    // during the sleep.
    S32 depth = m_enterCount;
    m_enterCount = 0;
    // The ticket is drawn in the same locked stretch that frees the monitor, so no notify can slip
    // in between. With tickets 0 and 1 asleep and m_wakeTickets 0, one notify raises it to 1:
    // ticket 0 passes, ticket 1 stays.
    U64 ticket = m_waitTickets++;
    m_freed.notify_one();

    m_wakeup.wait(lk, [this, ticket] { return ticket < m_wakeTickets; });

    // Being notified is not ownership: the notifier may still be inside, and threads in enter
    // compete for the same free state.
    m_freed.wait(lk, [this] { return m_enterCount == 0; });
    m_owner = self;
    m_enterCount = depth;
}

//------------------------------------------------------------------------

void Monitor::notify(void)
{
    std::lock_guard<std::mutex> lk(m_mutex);
    // With no unreleased waiter the call leaves no trace, so a later wait still sleeps.
    if (m_wakeTickets < m_waitTickets)
    {
        m_wakeTickets++;
        m_wakeup.notify_all(); // the one with the oldest ticket goes; the others sleep on
    }
}

//------------------------------------------------------------------------

void Monitor::notifyAll(void)
{
    std::lock_guard<std::mutex> lk(m_mutex);
    if (m_wakeTickets < m_waitTickets)
    {
        // Releases every ticket handed out so far; the next waiter draws a ticket equal to this
        // value and sleeps.
        m_wakeTickets = m_waitTickets;
        m_wakeup.notify_all();
    }
}

//------------------------------------------------------------------------
} // namespace FW
