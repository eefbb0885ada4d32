/*
 * Builds the serial pieces shared by every backend: error messages with advice chosen by kind and
 * system, the port name shown in messages, and the bounded drain wait. A process-wide atomic
 * pointer picks the backend. CurrentSerialBackend falls back to the system backend while none is
 * installed. WaitForOutputToLeave keeps asking a caller's count function how many bytes are still
 * queued, sleeping between asks, until the count reaches zero, goes negative or the time bound
 * passes.
 */
#include "platform/serial_device.h"

#include <algorithm>
#include <atomic>

#include "platform/clock.h"
#include "platform/words.h"

namespace platform {
namespace {
std::atomic<SerialBackend*> g_backend{nullptr};
}  // namespace

std::string ShownPortName(std::string_view devicePath) {
    // Only a leading namespace prefix is stripped, so "\\.\COM5" gives COM5, while "COM5" and
    // "/dev/ttyUSB0" come back unchanged.
    constexpr std::string_view kDeviceNamespace = "\\\\.\\";
    if (devicePath.substr(0, kDeviceNamespace.size()) == kDeviceNamespace)
        devicePath.remove_prefix(kDeviceNamespace.size());
    return std::string(devicePath);
}

std::string SerialErrorHint(SerialError::Kind kind, System system) {
    struct Hint {
        SerialError::Kind kind;
        std::string_view posix;
        std::string_view windows;  // empty: none
    };
    // A COM port held by another handle answers "access denied", so Windows has no rights to advise on.
    static constexpr Hint kHints[] = {
        {SerialError::Kind::NotFound, "проверьте кабель и имя порта (qk950-tool --list-ports)",
         "проверьте кабель и имя порта, например COM5 (qk950-tool --list-ports)"},
        {SerialError::Kind::Busy, "порт занят или его нет: закройте другие программы, которые им пользуются",
         "он открыт в другой программе: сначала закройте её"},
        {SerialError::Kind::Permission,
         "добавьте своего пользователя в группу dialout (sudo usermod -aG dialout $USER) и войдите в систему "
         "заново",
         ""},
        {SerialError::Kind::NotSerial, "укажите последовательный порт, например /dev/ttyUSB0",
         "укажите последовательный порт, например COM5"},
    };
    // The first entry of the matching kind decides. Kinds with no entry (None, BadSettings, Other)
    // fall through to an empty hint.
    for (const Hint& hint : kHints) {
        if (hint.kind != kind) continue;
        const std::string_view text = system == System::Windows ? hint.windows : hint.posix;
        // An empty text for this system gives no hint rather than the other system's, so
        // Permission on Windows adds nothing.
        return text.empty() ? std::string() : Say(text);
    }
    return {};
}

SerialError MakeSerialError(SerialError::Kind kind, int osError, const std::string& systemWords,
                            const std::string& port, const std::string& what) {
    SerialError e;
    e.kind = kind;
    e.osError = osError;
    e.text = port + ": " + what;
    // Each optional part is left out when its text is empty, giving for example "COM5: what; hint"
    // when the system said nothing.
    if (!systemWords.empty()) e.text += " (" + systemWords + ")";
    if (const std::string hint = SerialErrorHint(kind); !hint.empty()) e.text += "; " + hint;
    return e;
}

void InstallSerialBackend(SerialBackend* backend) { g_backend.store(backend, std::memory_order_release); }

SerialBackend& CurrentSerialBackend() {
    SerialBackend* b = g_backend.load(std::memory_order_acquire);
    return b != nullptr ? *b : SystemSerialBackend();
}

namespace {

// In whole milliseconds, rounded up.
std::uint64_t MillisFor(long bytes, std::uint32_t baudRate) {
    const std::uint64_t bits = static_cast<std::uint64_t>(bytes) * kLineBitsPerByte * 1000;
    // A rate of 0 counts as 1, so the division below never divides by zero.
    const std::uint64_t rate = std::max<std::uint32_t>(baudRate, 1);
    // Rounded up, so 100 bytes at 9600 baud is 1,000,000 / 9600 = 104.2, which gives 105 ms.
    return (bits + rate - 1) / rate;
}

}  // namespace

DrainOutcome WaitForOutputToLeave(const std::function<long()>& queued, std::uint32_t baudRate, long* left) {
    long n = queued();
    if (left != nullptr) *left = n;
    if (n < 0) return DrainOutcome::Failed;
    if (n == 0) return DrainOutcome::Drained;
    // The bound is fixed from the first count and later counts never extend it: 100 bytes at 9600
    // baud allows 105 + 500 = 605 ms.
    const std::uint64_t limit = MillisFor(n, baudRate) + kDrainMarginMs;
    const Tick start = GetTickCount();
    for (;;) {
        const std::uint64_t spent = Elapsed(start, GetTickCount());
        if (spent >= limit) return DrainOutcome::Stuck;
        // Sleep as long as what is left takes to send, so a drain ends close to when the last byte has gone
        // without spinning on the count.
        const std::uint64_t nap = std::clamp<std::uint64_t>(MillisFor(n, baudRate), 1, limit - spent);
        Sleep(static_cast<std::uint32_t>(nap));
        n = queued();
        if (left != nullptr) *left = n;
        if (n < 0) return DrainOutcome::Failed;
        if (n == 0) return DrainOutcome::Drained;
    }
}

std::string StuckDrainText(long left, std::uint32_t baudRate) {
    return Say(
        "выходная очередь не уходит (байтов в очереди: %1 при %2 бод): проверьте кабель и питание трекера "
        "и закройте другие программы, которые пользуются портом",
        {std::to_string(left), std::to_string(baudRate)});
}

}  // namespace platform
