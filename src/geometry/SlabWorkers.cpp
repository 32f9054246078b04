// geometry/SlabWorkers.cpp: the pooled threads behind runSlabWork, woken per call and sharing pieces by a counter.
#include "geometry/SlabWorkers.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace FW
{

namespace
{

const size_t MaxPooledThreads = 255;

struct Job
{
    const std::function<void(S64)>* work = nullptr;
    S64                 count = 0;
    std::atomic<S64>    next { 0 };
    S32                 helpersLeft = 0;    // threads that may still join; under the pool's lock
    S32                 active = 0;         // pooled threads working on the job; under the pool's lock
};

void drain(Job& job)
{
    for (S64 i = job.next.fetch_add(1); i < job.count; i = job.next.fetch_add(1))
        (*job.work)(i);
}

// Never destroyed: its threads wait on it until the process ends, whatever thread ends it.
class Pool
{
public:
    bool tryRun(S64 count, S32 threads, const std::function<void(S64)>& work)
    {
        bool idle = false;
        if (!m_busy.compare_exchange_strong(idle, true))
            return false;
        Job job;
        job.work = &work;
        job.count = count;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            while (m_threads < (size_t)threads - 1 && m_threads < MaxPooledThreads)
            {
                try
                {
                    std::thread(&Pool::loop, this).detach();
                }
                catch (const std::system_error&)
                {
                    break;      // fewer threads: the pieces still all run
                }
                m_threads++;
            }
            job.helpersLeft = threads - 1;
            m_job = &job;
            m_generation++;
        }
        m_wake.notify_all();
        drain(job);
        std::unique_lock<std::mutex> lock(m_lock);
        m_job = nullptr;
        m_done.wait(lock, [&] { return job.active == 0; });
        m_busy = false;
        return true;
    }

private:
    void loop(void)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        U64 seen = 0;
        for (;;)
        {
            m_wake.wait(lock, [&] { return m_job && m_generation != seen; });
            seen = m_generation;
            Job* job = m_job;
            if (job->helpersLeft <= 0)
                continue;
            job->helpersLeft--;
            job->active++;
            lock.unlock();
            drain(*job);
            lock.lock();
            job->active--;
            m_done.notify_all();
        }
    }

    std::atomic<bool>       m_busy { false };   // one call at a time
    std::mutex              m_lock;
    std::condition_variable m_wake, m_done;
    Job*                    m_job = nullptr;
    U64                     m_generation = 0;
    size_t                  m_threads = 0;
};

Pool& pool(void)
{
    static Pool* p = new Pool;
    return *p;
}

} // namespace

void runSlabWork(S64 count, S32 threads, const std::function<void(S64)>& work)
{
    if (count <= 0)
        return;
    if (threads > 1 && count > 1 && pool().tryRun(count, threads, work))
        return;
    for (S64 i = 0; i < count; i++)
        work(i);
}

} // namespace FW
