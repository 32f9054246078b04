// base/Timer.cpp: the clamped process-wide tick counter and the timer's measurements.
#include "base/Timer.hpp"

#include <atomic>
#include <chrono>

namespace FW
{

// The steady clock is CLOCK_MONOTONIC on Linux: it cannot fail and does not jump with the wall clock.
static S64 readSteadyClock(void)
{
    return (S64)std::chrono::steady_clock::now().time_since_epoch().count();
}

static std::atomic<S64>                 s_lastTicks{0};                 // largest counter value read so far
static std::atomic<F64>                 s_secondsPerTick{-1.0};         // -1 until staticInit
static std::atomic<Timer::CounterFunc>  s_counter{&readSteadyClock};

void Timer::staticInit(void)
{
    typedef std::chrono::steady_clock::period Period;
    F64 frequency = (F64)Period::den / (F64)Period::num;
    s_secondsPerTick.store((frequency > 0.0) ? 1.0 / frequency : 0.0);
}

S64 Timer::queryTicks(void)
{
    // An atomic maximum: every value returned is at least every value any thread has stored before.
    S64 now = s_counter.load(std::memory_order_relaxed)();
    S64 last = s_lastTicks.load();
    while (now > last && !s_lastTicks.compare_exchange_weak(last, now))
        ;
    return (now > last) ? now : last;
}

F64 Timer::getSecondsPerTick(void)
{
    F64 spt = s_secondsPerTick.load(std::memory_order_relaxed);
    if (spt == -1.0)
    {
        staticInit();
        spt = s_secondsPerTick.load(std::memory_order_relaxed);
    }
    return spt;
}

F32 Timer::ticksToSeconds(S64 ticks)
{
    return (F32)((F64)ticks * getSecondsPerTick());
}

F32 Timer::end(void)
{
    S64 now = queryTicks();
    if (m_startTicks == -1)
        m_startTicks = now;
    S64 delta = now - m_startTicks;
    m_totalTicks += delta;
    m_startTicks = now;
    return ticksToSeconds(delta);
}

F32 Timer::getElapsed(void)
{
    S64 now = queryTicks();
    if (m_startTicks == -1)
        m_startTicks = now;
    return ticksToSeconds(now - m_startTicks);
}

void Timer::setCounterForTests(CounterFunc func)
{
    s_counter.store(func ? func : &readSteadyClock);
    s_lastTicks.store(0);
}

} // namespace FW
