/*
 * Keeps the installed clock in one atomic pointer; CurrentClock falls back to the monotonic clock
 * while none is installed.
 */
#include "platform/clock.h"

#include <atomic>

namespace platform {
namespace {

std::atomic<Clock*> g_installed{nullptr};

}  // namespace

void InstallClock(Clock* clock) { g_installed.store(clock, std::memory_order_release); }

Clock& CurrentClock() {
    Clock* c = g_installed.load(std::memory_order_acquire);
    return c != nullptr ? *c : MonotonicClock();
}

}  // namespace platform
