// The machine's clock on Windows: the system tick count and Sleep. GetTickCount wraps after 49.7 days, which
// every deadline already allows for by taking elapsed time as an unsigned 32-bit difference.
#include <windows.h>

#include "platform/clock.h"

namespace platform {
namespace {

class SystemTicks final : public Clock {
public:
    Tick TickCount() override { return static_cast<Tick>(::GetTickCount()); }
    void Sleep(std::uint32_t ms) override { ::Sleep(ms); }
};

}  // namespace

Clock& MonotonicClock() {
    static SystemTicks clock;
    return clock;
}

}  // namespace platform
