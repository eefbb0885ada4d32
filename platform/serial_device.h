// One open serial device, the seam under both the device line and the transfer's SerialPort. Production uses
// POSIX termios on Linux and the Win32 comm calls on Windows; tests install the simulated line. Step code is
// the same in both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

// 8N1: a start bit, eight data bits and a stop bit for every byte on the line.
inline constexpr std::uint64_t kLineBitsPerByte = 10;

// The line rates a termios line and the simulated line take, slowest first; any other is refused.
inline constexpr std::uint32_t kLineRates[] = {1200,  2400,   4800,   9600,   19200, 38400,
                                               57600, 115200, 230400, 460800, 921600};
constexpr bool IsLineRate(std::uint32_t baud) {
    for (const std::uint32_t rate : kLineRates) {
        if (rate == baud) return true;
    }
    return false;
}

// Why an open or a configuration failed. The OS error text is kept for the console's message.
struct SerialError {
    enum class Kind {
        None,
        NotFound,     // no such device
        Busy,         // held by another handle, ours or another process's
        Permission,   // no access rights (on Linux: not in the dialout group)
        NotSerial,    // exists, but is not a terminal device
        BadSettings,  // the driver refuses the line settings (e.g. the baud rate)
        Other,
    };
    Kind kind = Kind::None;
    int osError = 0;
    std::string text;  // human-readable, with a hint where one helps
};

// Whose advice a message gives: each system's ports are named, and fail, in ways of their own.
enum class System { Posix, Windows };
#ifdef _WIN32
inline constexpr System kThisSystem = System::Windows;
#else
inline constexpr System kThisSystem = System::Posix;
#endif
// What to do about an error of `kind` on `system`, in the run's language; empty where the kind has no advice.
std::string SerialErrorHint(SerialError::Kind kind, System system = kThisSystem);
// "<port>: <what> (<the system's own words>); <what to do>", the advice by the error's kind. `port` as people
// name it; `systemWords` empty when the system said nothing.
SerialError MakeSerialError(SerialError::Kind kind, int osError, const std::string& systemWords,
                            const std::string& port, const std::string& what);

struct LineSettings {
    std::uint32_t baudRate = 115200;
    // 8 data bits, no parity, one stop bit, no flow control, DTR and RTS held off: the only framing the
    // tracker speaks, so it is not configurable.

    // A read returns at once with what is queued (up to the count asked for). With nothing queued it waits up
    // to readTimeoutMs for the first byte and returns as soon as one arrives; 0 means never wait.
    std::uint32_t readTimeoutMs = 0;
    // A write hands bytes to the driver, waiting at most writeTimeoutMs for room; 0 means it hands over what
    // fits now and returns (callers that need more poll, so that no write can hang without an end).
    std::uint32_t writeTimeoutMs = 0;
    // Also switch off flow control, hold DTR and RTS off and stop on line errors. The device line does; the
    // transfer's port sets rate and framing only and keeps what the driver has (which the device line set
    // just before). termios has no such split and always sets everything.
    bool setControl = true;
};

class SerialDevice {
public:
    virtual ~SerialDevice() = default;

    virtual bool Configure(const LineSettings& settings, SerialError* error) = 0;
    // Bytes written (possibly fewer than count after the write time-out), or -1 on a failure.
    virtual long Write(const void* data, std::size_t count) = 0;
    // Bytes read (0 after the read time-out with nothing), or -1 on a failure or a hang-up.
    virtual long Read(void* buffer, std::size_t count) = 0;
    // Bytes received and waiting to be read, or -1 on a failure or a hang-up.
    virtual long BytesWaiting() = 0;
    // An output purge first lets our queued bytes leave (Drain), so that it only ever throws away what could
    // not be sent; false when they could not.
    virtual bool Purge(bool output, bool input) = 0;
    // Waits until everything written has left, at most the time the queued bytes take at the line's speed
    // plus kDrainMarginMs; false, with the reason in LastError(), when they have not left by then. A UART
    // sends each byte at the speed in force when it leaves, so a change of settings waits for this too, and
    // so does the close (which leaves the line's settings as they are: raw, never echoing what arrives; only
    // what serves our own calls alone goes back as found, Linux's exclusive flag, Windows' time-outs and
    // abort-on-error).
    virtual bool Drain() = 0;
    // The error of the last failed call, for messages.
    virtual SerialError LastError() const = 0;
};

// Where serial devices come from: the system's backend in production (termios on Linux, the Win32 comm calls
// on Windows), the simulated world in tests.
class SerialBackend {
public:
    virtual ~SerialBackend() = default;
    // Opens `path` exclusively. Never creates a file. nullptr on failure, with the reason in *error.
    virtual std::unique_ptr<SerialDevice> Open(const std::string& path, SerialError* error) = 0;
};

SerialBackend& SystemSerialBackend();

// Beyond the queued bytes' own time: a USB adapter's latency timer, the bytes in a chip's buffer that the
// driver no longer counts, and a busy machine's scheduling. Short beside every wait of the tracker's.
inline constexpr std::uint32_t kDrainMarginMs = 500;

enum class DrainOutcome { Drained, Stuck, Failed };
// The bounded wait every device's Drain() is built on, on the process clock: `queued` tells how many of our
// bytes are still to be sent (-1 on a failure, such as a hang-up). Stuck when some are still queued once the
// time the first count takes at `baudRate` plus kDrainMarginMs has passed; *left is then what remains.
DrainOutcome WaitForOutputToLeave(const std::function<long()>& queued, std::uint32_t baudRate, long* left);
// The text for a Stuck drain, after "<port>: ".
std::string StuckDrainText(long left, std::uint32_t baudRate);

// For a process that ends at once (without destructors) while a line may be open: lets go of the exclusive
// flag of every open line, so the port is not left locked to every ordinary user. Safe from any thread.
// (Windows drops a process's handles itself.)
void ReleaseOpenLinesForExit();
// nullptr restores the system's backend. Install before any worker starts.
void InstallSerialBackend(SerialBackend* backend);
SerialBackend& CurrentSerialBackend();

inline std::unique_ptr<SerialDevice> OpenSerialDevice(const std::string& path, SerialError* error) {
    return CurrentSerialBackend().Open(path, error);
}

// The path to open for a port name. Linux: the name itself when it holds a '/', else "/dev/" + name. Windows:
// the name itself when it holds a '\\' or '/', else "\\.\" + name, the device namespace, without which COM10
// and above cannot be opened.
std::string DevicePathForPort(const std::string& portName);
// A device path as people name the port in messages: COM5 for "\\.\COM5" (the namespace is for the system's
// calls only); any other path as it is.
std::string ShownPortName(std::string_view devicePath);

}  // namespace platform
