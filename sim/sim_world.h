// The simulated world of the tests: a virtual clock and simulated serial lines whose far ends (a test script
// or the tracker model) answer with bytes at virtual times. Installing a SimWorld makes it the process clock
// and the serial backend, so the real step code runs against the far end and a 40-second limit passes in
// milliseconds.
//
// Bytes travel at the line's baud rate (ten bit times per byte, as with 8N1) in each direction, one after
// another. Everything is deterministic: the same test gives the same bytes at the same virtual times.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/serial_device.h"

namespace sim {

// Virtual time in nanoseconds since the world was made.
using Nanos = std::uint64_t;
inline constexpr Nanos kNanosPerMs = 1'000'000;
inline constexpr Nanos Ms(std::uint64_t ms) { return ms * kNanosPerMs; }
inline constexpr double ToMs(Nanos t) { return static_cast<double>(t) / static_cast<double>(kNanosPerMs); }

// One byte's time on a wire at `baud`.
inline constexpr Nanos ByteTime(std::uint32_t baud) {
    return Nanos{1'000'000'000} * platform::kLineBitsPerByte / (baud != 0 ? baud : 1);
}
// When a byte sent at `sent` has arrived: one byte time after the later of its sending and the arrival of
// the byte before it on the same wire, whose time `wireFree` keeps.
inline Nanos PacedArrival(Nanos sent, Nanos byteTime, Nanos& wireFree) {
    wireFree = (sent > wireFree ? sent : wireFree) + byteTime;
    return wireFree;
}

// What a far end can do while it handles an event: put bytes on the wire towards the program, starting now.
class LineOut {
public:
    virtual ~LineOut() = default;
    virtual void Send(const std::uint8_t* data, std::size_t count) = 0;
    void Send(std::string_view text) {
        Send(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    }
};

// The other end of a simulated line. Its callbacks run under the world's lock and must not call into the
// world.
class FarEnd {
public:
    virtual ~FarEnd() = default;
    // A byte from the program has arrived.
    virtual void OnByte(Nanos now, std::uint8_t byte, LineOut& out) = 0;
    // The time of the far end's next own event, if any; OnTimer is called at that time.
    virtual std::optional<Nanos> NextTimer() const { return std::nullopt; }
    virtual void OnTimer(Nanos /*now*/, LineOut& /*out*/) {}
    // Whether the port's device exists. PortEpoch changes whenever it goes away, so a handle opened before
    // knows that it lost the device even when a new one has appeared since.
    virtual bool PortPresent() const { return true; }
    virtual std::uint32_t PortEpoch() const { return 0; }
    // Whether it takes bytes off the wire; while it does not, the program's bytes stay queued on its side.
    virtual bool Reading() const { return true; }
    // The program opened or closed the port.
    virtual void OnOpen(Nanos /*now*/) {}
    virtual void OnClose(Nanos /*now*/) {}
};

struct WorldOptions {
    // What a tick-count read and a port open cost in virtual time, so that a retry loop without a pause still
    // moves time and ends.
    Nanos tickReadCost = 10'000;   // 10 µs
    Nanos portOpenCost = 100'000;  // 100 µs
    // The tick count at virtual time 0 (set near 2^32 to test the wrap of the 32-bit counter).
    std::uint32_t tickAtStart = 0;
};

// What happened on one port, for tests.
struct PortStats {
    int opens = 0;        // successful opens
    int failedOpens = 0;  // opens refused (absent, busy)
    bool open = false;    // a handle is open now
    platform::LineSettings lastSettings{};
    int configures = 0;
};

class SimWorld final : public platform::Clock, public platform::SerialBackend {
public:
    explicit SimWorld(WorldOptions options = {});
    ~SimWorld() override;
    SimWorld(const SimWorld&) = delete;
    SimWorld& operator=(const SimWorld&) = delete;

    // Adds a port under `path` (the path the steps open, e.g. "/dev/ttySIM0") with its far end, which must
    // outlive the world. `baud` paces both directions of the wire.
    void AddPort(const std::string& path, FarEnd& farEnd, std::uint32_t baud = 115200);

    // Makes this world the process clock and serial backend until destruction (or Uninstall).
    void Install();
    void Uninstall();

    Nanos Now() const;
    // Runs the world (far-end timers, bytes in flight) up to `t`.
    void RunUntil(Nanos t);
    PortStats Stats(const std::string& path) const;

    // platform::Clock
    platform::Tick TickCount() override;
    std::uint64_t MicrosecondCount() override;
    void Sleep(std::uint32_t ms) override;

    // platform::SerialBackend
    std::unique_ptr<platform::SerialDevice> Open(const std::string& path,
                                                 platform::SerialError* error) override;

    static Nanos ByteTime(std::uint32_t baud) { return sim::ByteTime(baud); }

private:
    struct Timed {
        Nanos at;
        std::uint8_t byte;
    };
    struct Line;
    class Device;
    class Out;

    // Runs events up to `target`. With `rxLine`, stops early at the first byte that reaches it; returns
    // whether one is waiting on `rxLine` at the end.
    bool RunLocked(Nanos target, Line* rxLine);
    void ProcessEvent(Line& line, bool txByte);
    void DropIfPortLost(Line& line);
    std::size_t ArrivedLocked(const Line& line) const;

    mutable std::mutex mutex_;
    WorldOptions options_;
    Nanos now_ = 0;
    bool installed_ = false;
    std::vector<std::unique_ptr<Line>> lines_;
};

// A far end for tests of the line itself and of steps that need no tracker model: it records what it receives
// and sends what the test scripts, at given times or in answer to bytes.
class ScriptedFarEnd final : public FarEnd {
public:
    struct Received {
        Nanos at;
        std::uint8_t byte;
    };
    // Called for each received byte; may send through `out`.
    std::function<void(Nanos now, std::uint8_t byte, LineOut& out)> onByte;

    // Sends `bytes` at virtual time `at` (they then travel at the wire's pace).
    void SendAt(Nanos at, std::string bytes);
    // The port's device is missing from `from` until `until` (both virtual times).
    void AbsentBetween(Nanos from, Nanos until);
    // From now on it takes no more bytes (a far end that holds the line, or stopped reading).
    void StopReading() { reading_ = false; }

    const std::vector<Received>& received() const { return received_; }
    std::string ReceivedText() const;

    void OnByte(Nanos now, std::uint8_t byte, LineOut& out) override;
    std::optional<Nanos> NextTimer() const override;
    void OnTimer(Nanos now, LineOut& out) override;
    bool PortPresent() const override { return present_; }
    std::uint32_t PortEpoch() const override { return epoch_; }
    bool Reading() const override { return reading_; }

private:
    std::multimap<Nanos, std::string> sends_;
    std::vector<std::pair<Nanos, Nanos>> absences_;
    std::vector<Received> received_;
    bool present_ = true;
    bool reading_ = true;
    std::uint32_t epoch_ = 0;
    Nanos lastTime_ = 0;
    void UpdatePresence(Nanos now);
};

}  // namespace sim
