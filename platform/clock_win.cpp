// The machine's clock on Windows: the system tick count and Sleep. GetTickCount wraps after 49.7 days, which
// every deadline already allows for by taking elapsed time as an unsigned 32-bit difference.
#include <windows.h>

#include "platform/clock.h"

namespace platform {
namespace {

class SystemTicks final : public Clock {
public:
    Tick TickCount() override { return static_cast<Tick>(::GetTickCount()); }
    std::uint64_t MicrosecondCount() override {
        LARGE_INTEGER count{}, frequency{};
        ::QueryPerformanceCounter(&count);
        ::QueryPerformanceFrequency(&frequency);
        const auto c = static_cast<std::uint64_t>(count.QuadPart);
        const auto f = static_cast<std::uint64_t>(frequency.QuadPart);
        return c / f * 1'000'000 + c % f * 1'000'000 / f;
    }
    void Sleep(std::uint32_t ms) override { ::Sleep(ms); }
};

}  // namespace

Clock& MonotonicClock() {
    static SystemTicks clock;
    return clock;
}

}  // namespace platform
