#include "platform/clock.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace platform {
namespace {

class Monotonic final : public Clock {
public:
    Tick TickCount() override {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
        return static_cast<Tick>(ms.count());
    }
    void Sleep(std::uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

std::atomic<Clock*> g_installed{nullptr};

}  // namespace

Clock& MonotonicClock() {
    static Monotonic clock;
    return clock;
}

void InstallClock(Clock* clock) { g_installed.store(clock, std::memory_order_release); }

Clock& CurrentClock() {
    Clock* c = g_installed.load(std::memory_order_acquire);
    return c != nullptr ? *c : MonotonicClock();
}

}  // namespace platform
