// The process-wide clock. Every wait and every deadline of the steps goes through it, so tests can swap the
// monotonic clock for a simulated one on which a 40-second limit passes in microseconds.
#pragma once

#include <cstdint>

namespace platform {

// Millisecond tick count: unsigned 32-bit and wrapping, like the tick counter the protocol timings are
// written against. Elapsed time is always `now - start` in unsigned 32-bit arithmetic.
using Tick = std::uint32_t;

inline Tick Elapsed(Tick start, Tick now) { return static_cast<Tick>(now - start); }

class Clock {
public:
    virtual ~Clock() = default;
    virtual Tick TickCount() = 0;
    // The same clock in microseconds, for waits that keep to marks: a millisecond tick read at both ends of
    // a wait can make it look up to a millisecond longer than it was. Only differences mean anything.
    virtual std::uint64_t MicrosecondCount() = 0;
    virtual void Sleep(std::uint32_t ms) = 0;
};

// The monotonic clock of the machine; the clock in force unless a test installs another.
Clock& MonotonicClock();

// Installs `clock` as the process clock (nullptr restores the monotonic one). Install before any worker
// starts; the clock itself must outlive its installation.
void InstallClock(Clock* clock);
Clock& CurrentClock();

inline Tick GetTickCount() { return CurrentClock().TickCount(); }
inline std::uint64_t MicrosecondCount() { return CurrentClock().MicrosecondCount(); }
inline void Sleep(std::uint32_t ms) { CurrentClock().Sleep(ms); }

}  // namespace platform
