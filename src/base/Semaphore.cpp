// base/Semaphore.cpp: the counting semaphore over a mutex and a condition variable.
#include "base/Semaphore.hpp"
#include "base/Error.hpp"

#include <cerrno>
#include <chrono>

namespace FW
{

//------------------------------------------------------------------------

Semaphore::Semaphore(S32 initCount, S32 maxCount)
:   m_count (initCount),
    m_max   (maxCount)
{
    // The members are put into a valid state, empty with a maximum of 1, before the failure is
    // reported.
    if (maxCount <= 0 || initCount < 0 || initCount > maxCount)
    {
        m_count = 0;
        m_max = 1;
        failWin32Call("CreateSemaphore", EINVAL);
    }
}

//------------------------------------------------------------------------

Semaphore::~Semaphore(void)
{
}

//------------------------------------------------------------------------

bool Semaphore::acquire(S32 millis)
{
    std::unique_lock<std::mutex> lk(m_mutex);
    // Both waits test the count before sleeping, so 0 millis is a plain try: it takes a free count
    // or returns false at once.
    if (millis < 0)
        m_cond.wait(lk, [this] { return m_count > 0; });
    else if (!m_cond.wait_for(lk, std::chrono::milliseconds(millis), [this] { return m_count > 0; }))
        return false;
    // The mutex is still held from the test that saw the count, so two threads cannot take the
    // same one.
    m_count--;
    return true;
}

//------------------------------------------------------------------------

void Semaphore::release(void)
{
    {
        // The inner block gives up the mutex before the failure call below.
        std::lock_guard<std::mutex> lk(m_mutex);
        if (m_count < m_max)
        {
            m_count++;
            // One count serves one waiter, so waking a single thread is enough.
            m_cond.notify_one();
            return;
        }
    }
    failWin32Call("ReleaseSemaphore", EOVERFLOW);
}

//------------------------------------------------------------------------

S32 Semaphore::getCount(void)
{
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_count;
}

//------------------------------------------------------------------------
} // namespace FW
