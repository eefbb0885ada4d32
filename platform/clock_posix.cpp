// The machine's clock on Linux: the monotonic clock, never set back or forward with the wall clock.
#include <chrono>
#include <thread>

#include "platform/clock.h"

namespace platform {
namespace {

class Monotonic final : public Clock {
public:
    Tick TickCount() override {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
        return static_cast<Tick>(ms.count());
    }
    std::uint64_t MicrosecondCount() override {
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                              std::chrono::steady_clock::now().time_since_epoch())
                                              .count());
    }
    void Sleep(std::uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

}  // namespace

Clock& MonotonicClock() {
    static Monotonic clock;
    return clock;
}

}  // namespace platform
