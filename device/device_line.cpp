#include "device/device_line.h"

#include <mutex>

#include "platform/text.h"
#include "platform/words.h"
#include "session/session.h"

// How the tracker's line settings map onto this platform, one setting a line (continuations indented):
// clang-format off
//   setting                            here
//   115200 baud, 8 data bits           LineSettings::baudRate; cfmakeraw gives CS8
//   no parity, parity not checked      PARENB and INPCK cleared
//   one stop bit                       CSTOPB cleared
//   binary, zero bytes received        cfmakeraw: no input or output translation, no IGNBRK / IGNPAR / PARMRK
//   output not held by CTS or DSR      CRTSCTS cleared; termios has no DSR flow control; CLOCAL set
//   DTR and RTS held off               TIOCMBIC of TIOCM_DTR | TIOCM_RTS after configuring
//   no XON/XOFF                        IXON, IXOFF and IXANY cleared
//   abort on error                     no twin: termios has no sticky error state; a line error arrives as a
//                                        zero byte in the data, so there is nothing to clear before reading
//   reads: interval and multiplier     readTimeoutMs 100: queued bytes return at once, else the first byte
//     "infinite", constant 100 ms        that arrives within 100 ms (poll on a monotonic deadline), else 0
//                                        and no error
//   writes: constant 100 ms            writeTimeoutMs 100
//   exclusive open (no sharing)        flock(LOCK_EX | LOCK_NB) and TIOCEXCL
//   purge output, then input           tcflush(TCOFLUSH), then tcflush(TCIFLUSH)
//   clear error state / bytes in       BytesWaiting (TIOCINQ); a hang-up there reports -1
// clang-format on

namespace device {

DeviceHandle g_hDeviceLine;

namespace {

std::mutex g_errorMutex;
platform::SerialError g_lastError;

void RecordError(const platform::SerialError& e) {
    std::lock_guard lock(g_errorMutex);
    g_lastError = e;
}

}  // namespace

DeviceHandle OpenDeviceLine() {
    platform::SerialError error;
    // Any path the system takes is a port name: stable names under /dev/serial/by-id/ run to 90 characters.
    if (session::g_selectedPort.empty()) {
        error.kind = platform::SerialError::Kind::NotFound;
        error.text = platform::Say("нет пригодного имени порта");
        RecordError(error);
        return nullptr;
    }
    const std::string path = platform::DevicePathForPort(platform::FileSystemPath(session::g_selectedPort));
    DeviceHandle line = platform::OpenSerialDevice(path, &error);
    if (!line) {
        RecordError(error);
        return nullptr;
    }
    platform::LineSettings settings;
    settings.baudRate = kDeviceLineBaud;
    settings.readTimeoutMs = kDeviceLineReadTimeoutMs;
    settings.writeTimeoutMs = kDeviceLineWriteTimeoutMs;
    // A configuration or purge that fails is not fatal: the line is used with whatever settings the driver
    // has.
    line->Configure(settings, nullptr);
    line->BytesWaiting();
    line->Purge(true, false);
    line->Purge(false, true);
    line->BytesWaiting();
    return line;
}

platform::SerialError LastDeviceLineError() {
    std::lock_guard lock(g_errorMutex);
    return g_lastError;
}

std::string PortCause() {
    const platform::SerialError error = LastDeviceLineError();
    if (!error.text.empty()) return error.text;
    return platform::Say("%1: не удаётся открыть", {platform::ShownPath(session::g_selectedPort)});
}

std::string NoAnswerCause(const std::string& what) {
    return platform::Say("%1 на %2: %3", {what, platform::ShownPath(session::g_selectedPort),
                                          platform::Say(session::kCheckPortCableAndPower)});
}

void CloseDeviceLine() { g_hDeviceLine.reset(); }

int CloseLineAndFail(session::PageLink& page, std::u16string_view text, unsigned flags,
                     const std::string& cause) {
    CloseDeviceLine();
    return session::FailPage(page, text, flags, cause);
}

}  // namespace device
