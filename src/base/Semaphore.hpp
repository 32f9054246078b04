// base/Semaphore.hpp: a counting semaphore with a maximum and time-outs.
#pragma once

#include "base/Defs.hpp"

#include <condition_variable>
#include <mutex>

namespace FW
{

class Semaphore
{
public:
                        Semaphore   (S32 initCount = 1, S32 maxCount = 1); // fatal "CreateSemaphore() failed!" unless 0 <= initCount <= maxCount and maxCount > 0
                        ~Semaphore  (void);

    bool                acquire     (S32 millis = -1);  // takes one count: true when taken, false when millis ran out first; negative waits without limit
    void                release     (void);             // gives back one count; fatal "ReleaseSemaphore() failed!" when already at the maximum
    S32                 getCount    (void);             // counts available now

private:
                        Semaphore   (const Semaphore&) = delete;
    Semaphore&          operator=   (const Semaphore&) = delete;

    std::mutex          m_mutex;
    std::condition_variable m_cond;
    S32                 m_count;        // 0 <= m_count <= m_max
    S32                 m_max;
};

} // namespace FW
