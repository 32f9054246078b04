// base/Timer.hpp: elapsed real time from the steady (monotonic) counter, clamped so that it never runs backwards.
#pragma once

#include "base/Defs.hpp"

namespace FW
{

class Timer
{
public:
    // A source of counter ticks (tests replace the real one to make it jump).
    typedef S64     (*CounterFunc)      (void);

    // Public methods
                    Timer               (void) : m_startTicks(-1), m_totalTicks(0) {}   // not started, total 0

    // Seconds since the start (starting the timer now when it was not started); adds that interval to
    // the total and restarts from now. The first call on a fresh timer returns 0.
    F32             end                 (void);
    // Seconds since the start, without restarting (starting the timer now when it was not started).
    F32             getElapsed          (void);
    // Starts (or restarts) the timer now, keeping the total.
    void            start               (void)          { m_startTicks = queryTicks(); }
    // Forgets the start, so the next measurement starts it again; keeps the total.
    void            unstart             (void)          { m_startTicks = -1; }
    // Sum of every interval measured by end(), in seconds.
    F32             getTotal            (void) const    { return ticksToSeconds(m_totalTicks); }
    // Sum of every interval measured by end(), in counter ticks.
    S64             getTotalTicks       (void) const    { return m_totalTicks; }
    // The tick value of the start, or -1 while not started.
    S64             getStartTicks       (void) const    { return m_startTicks; }
    // Sets the tick value of the start (-1: not started).
    void            setStartTicks       (S64 ticks)     { m_startTicks = ticks; }

    // Seconds per tick = 1 / counter frequency (0 when the frequency is not positive); the frequency is the steady
    // clock's, known at compile time, so nothing can fail. Run by the first conversion of ticks to seconds.
    static void     staticInit          (void);
    // The counter now, raised to at least every value read before by any thread, so time never decreases.
    static S64      queryTicks          (void);
    // Seconds per counter tick (running staticInit when needed).
    static F64      getSecondsPerTick   (void);
    // ticks x seconds per tick, as F32.
    static F32      ticksToSeconds      (S64 ticks);
    // Tests only: reads ticks from func (null: the real counter) and forgets the largest value read so far.
    static void     setCounterForTests  (CounterFunc func);

private:
    // Private data
    S64             m_startTicks;       // -1 while not started
    S64             m_totalTicks;       // sum of the intervals measured by end()
};

} // namespace FW
