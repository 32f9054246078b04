// platform/ThreadsTest.cpp: the usable processor count follows the calling thread's affinity mask.
#include "platform/Threads.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <sched.h>
#include <unistd.h>

#include <thread>
#include <vector>

using namespace FW;

namespace
{

std::vector<int> allowedProcessors(void)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof(set), &set) == 0)
        for (int cpu = 0; cpu < CPU_SETSIZE; cpu++)
            if (CPU_ISSET(cpu, &set))
                cpus.push_back(cpu);
    return cpus;
}

} // namespace

TEST(Threads, UsableProcessorsAreTheAffinityMask)
{
    std::vector<int> allowed = allowedProcessors();
    ASSERT_FALSE(allowed.empty());
    EXPECT_EQ((S32)allowed.size(), platform::getNumUsableProcessors());
    EXPECT_LE((long)allowed.size(), sysconf(_SC_NPROCESSORS_ONLN));

    // A thread narrowed as taskset narrows a process: the last processors it may use, so that the count cannot come
    // from the lowest numbers.
    for (size_t want : { (size_t)1, (size_t)2, allowed.size() - 1 })
    {
        if (want < 1 || want > allowed.size())
            continue;
        S32 got = -1;
        int err = 0;
        std::thread narrowed([&] {
            cpu_set_t set;
            CPU_ZERO(&set);
            for (size_t i = allowed.size() - want; i < allowed.size(); i++)
                CPU_SET(allowed[i], &set);
            err = sched_setaffinity(0, sizeof(set), &set) == 0 ? 0 : errno;
            got = platform::getNumUsableProcessors();
        });
        narrowed.join();
        ASSERT_EQ(0, err) << "sched_setaffinity to " << want << " processors";
        EXPECT_EQ((S32)want, got) << "expected " << want << ", the processors of the thread's mask, got " << got;
    }
    // The narrowed threads leave the caller's mask as it was.
    EXPECT_EQ((S32)allowed.size(), platform::getNumUsableProcessors());
}
