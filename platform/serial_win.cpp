// The Win32 backend: COM ports through file handles and the comm calls, with the tracker's settings exactly
// as the device line and the transfer's port give them.
#include "platform/serial_win.h"

#include <windows.h>

#include <cwctype>
#include <memory>
#include <string>

#include "platform/serial_device.h"
#include "platform/system_message_win.h"
#include "platform/text.h"
#include "platform/words.h"

namespace platform {
namespace {

constexpr char kDeviceNamespace[] = "\\\\.\\";

// Reads: queued bytes return at once; with none queued the first byte to arrive returns, or nothing after
// the constant. With a constant of 0 a read never waits.
constexpr DWORD kReadIntervalReturnAtOnce = MAXDWORD;

SerialError::Kind KindForOpenError(DWORD err) {
    switch (err) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_BAD_NETPATH:
            return SerialError::Kind::NotFound;
        // A COM port held by another handle answers "access denied"; no user rights are involved.
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
            return SerialError::Kind::Busy;
        default:
            return SerialError::Kind::Other;
    }
}

SerialError MakeError(SerialError::Kind kind, DWORD osError, const std::string& path,
                      const std::string& what) {
    return MakeSerialError(kind, static_cast<int>(osError), osError != 0 ? SystemMessage(osError) : "",
                           ShownPortName(path), what);
}

}  // namespace

namespace win32 {

// Every call is made even after one fails, so that the time-outs are in force whatever the driver thought of
// the line settings: without them a read could wait for ever. The first failure is the answer.
SerialError ConfigureCommHandle(void* handle, const std::string& path, const LineSettings& s) {
    SerialError first;
    auto note = [&](SerialError::Kind kind, const std::string& what) {
        const DWORD err = ::GetLastError();
        if (first.kind == SerialError::Kind::None) first = MakeError(kind, err, path, what);
    };

    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!::GetCommState(handle, &dcb))
        note(SerialError::Kind::Other, Say("не удаётся прочитать настройки линии"));
    dcb.BaudRate = s.baudRate;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    if (s.setControl) {
        dcb.fBinary = TRUE;
        dcb.fParity = FALSE;
        dcb.fOutxCtsFlow = FALSE;
        dcb.fOutxDsrFlow = FALSE;
        dcb.fDtrControl = DTR_CONTROL_DISABLE;
        dcb.fDsrSensitivity = FALSE;
        dcb.fOutX = FALSE;
        dcb.fInX = FALSE;
        dcb.fNull = FALSE;
        dcb.fRtsControl = RTS_CONTROL_DISABLE;
        dcb.fAbortOnError = TRUE;
    }
    if (!::SetCommState(handle, &dcb)) {
        note(::GetLastError() == ERROR_INVALID_PARAMETER ? SerialError::Kind::BadSettings
                                                         : SerialError::Kind::Other,
             Say("не удаётся применить настройки линии (%1 бод, 8N1)", {std::to_string(s.baudRate)}));
    }

    COMMTIMEOUTS timeouts{};
    if (s.setControl && !::GetCommTimeouts(handle, &timeouts))
        note(SerialError::Kind::Other, Say("не удаётся прочитать тайм-ауты порта"));
    timeouts.ReadIntervalTimeout = kReadIntervalReturnAtOnce;
    // With the interval at MAXDWORD, a multiplier of MAXDWORD is what makes a read wait for the first byte
    // (up to the constant) instead of returning empty at once.
    timeouts.ReadTotalTimeoutMultiplier = s.readTimeoutMs != 0 ? MAXDWORD : 0;
    timeouts.ReadTotalTimeoutConstant = s.readTimeoutMs;
    timeouts.WriteTotalTimeoutMultiplier = s.writeTimeoutMs != 0 ? MAXDWORD : 0;
    timeouts.WriteTotalTimeoutConstant = s.writeTimeoutMs;
    if (!::SetCommTimeouts(handle, &timeouts))
        note(SerialError::Kind::Other, Say("не удаётся задать тайм-ауты порта"));
    return first;
}

}  // namespace win32

namespace {

// A second hold on a port: Windows' serial drivers refuse a second open by themselves, but not every system
// that runs us does (wine lets a COM port be opened twice). A named object per port, held while the port is
// open, keeps our own handles and our other runs out everywhere; the system drops it with a killed process.
HANDLE HoldPortName(const std::string& path) {
    std::u16string name = u"Local\\qk950-tool serial ";
    for (char16_t c : Utf16(path)) name.push_back(c == u'\\' ? u'/' : static_cast<char16_t>(::towupper(c)));
    HANDLE hold = ::CreateEventW(nullptr, TRUE, FALSE, reinterpret_cast<LPCWSTR>(name.c_str()));
    if (hold != nullptr && ::GetLastError() == ERROR_ALREADY_EXISTS) {
        ::CloseHandle(hold);
        ::SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return hold;
}

// What a port had at the open of what serves only our own reads and writes. The driver keeps both for the
// next program that opens the port, which may never set them: our time-outs would make its reads return at
// once, and abort-on-error would stop its reads and writes at the first line error until it cleared it.
struct OwnMechanics {
    COMMTIMEOUTS timeouts{};
    bool timeoutsKnown = false;
    DWORD abortOnError = FALSE;
};

class Win32Device final : public SerialDevice {
public:
    Win32Device(HANDLE handle, HANDLE hold, std::string path, const OwnMechanics& found)
        : handle_(handle), hold_(hold), path_(std::move(path)), found_(found) {}
    ~Win32Device() override {
        // Our last bytes leave at the speed they were written for; what cannot leave is thrown away rather
        // than held against the close.
        if (!Drain()) ::PurgeComm(handle_, PURGE_TXABORT | PURGE_TXCLEAR);
        PutBackOwnMechanics();
        ::CloseHandle(handle_);
        if (hold_ != nullptr) ::CloseHandle(hold_);
    }
    Win32Device(const Win32Device&) = delete;
    Win32Device& operator=(const Win32Device&) = delete;

    bool Configure(const LineSettings& s, SerialError* error) override {
        // The bytes still queued were meant for the speed in force now.
        if (!Drain()) {
            if (error != nullptr) *error = last_;
            return false;
        }
        last_ = win32::ConfigureCommHandle(handle_, path_, s);
        if (error != nullptr) *error = last_;
        if (last_.kind != SerialError::Kind::None) return false;
        baudRate_ = s.baudRate;
        return true;
    }

    long Write(const void* data, std::size_t count) override {
        DWORD written = 0;
        const DWORD n = count > MAXDWORD ? MAXDWORD : static_cast<DWORD>(count);
        if (!::WriteFile(handle_, data, n, &written, nullptr)) return FailIo(Say("запись не удалась"));
        return static_cast<long>(written);
    }

    long Read(void* buffer, std::size_t count) override {
        DWORD got = 0;
        const DWORD n = count > MAXDWORD ? MAXDWORD : static_cast<DWORD>(count);
        if (!::ReadFile(handle_, buffer, n, &got, nullptr)) return FailIo(Say("чтение не удалось"));
        return static_cast<long>(got);
    }

    // ClearCommError both counts the waiting bytes and clears the error state that stops reads and writes
    // after a line error.
    long BytesWaiting() override {
        DWORD errors = 0;
        COMSTAT status{};
        if (!::ClearCommError(handle_, &errors, &status))
            return FailIo(Say("не удаётся прочитать состояние порта"));
        return static_cast<long>(status.cbInQue);
    }

    // Both directions at once also abort pending operations (the transfer's purge); one direction alone
    // only empties its queue (the device line's two purges).
    bool Purge(bool output, bool input) override {
        DWORD flags = 0;
        if (output && input) {
            flags = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;
        } else if (output) {
            flags = PURGE_TXCLEAR;
        } else if (input) {
            flags = PURGE_RXCLEAR;
        }
        if (flags == 0) return true;
        if (output && !Drain()) return false;
        return ::PurgeComm(handle_, flags) || FailIo(Say("не удаётся очистить очереди порта")) == 0;
    }

    // Bounded, where FlushFileBuffers would wait without an end for a line that does not send.
    bool Drain() override {
        long left = 0;
        const DrainOutcome outcome = WaitForOutputToLeave(
            [this]() -> long {
                DWORD errors = 0;
                COMSTAT status{};
                if (!::ClearCommError(handle_, &errors, &status))
                    return FailIo(Say("не удаётся прочитать состояние порта"));
                return static_cast<long>(status.cbOutQue);
            },
            baudRate_, &left);
        if (outcome == DrainOutcome::Stuck)
            last_ = MakeError(SerialError::Kind::Other, 0, path_, StuckDrainText(left, baudRate_));
        return outcome == DrainOutcome::Drained;
    }

    SerialError LastError() const override { return last_; }

private:
    // As Linux clears its exclusive flag at close: the line's settings stay the tracker's (raw, its speed,
    // DTR and RTS off), right for our next step at once, and what only our calls need goes back as found.
    void PutBackOwnMechanics() {
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        if (::GetCommState(handle_, &dcb) && dcb.fAbortOnError != found_.abortOnError) {
            dcb.fAbortOnError = found_.abortOnError;
            ::SetCommState(handle_, &dcb);
        }
        if (found_.timeoutsKnown) ::SetCommTimeouts(handle_, &found_.timeouts);
    }

    long FailIo(const std::string& what) {
        last_ = MakeError(SerialError::Kind::Other, ::GetLastError(), path_, what);
        return -1;
    }

    HANDLE handle_;
    HANDLE hold_;
    std::string path_;
    // For the drain's bound before the first Configure: the slowest rate anyone sets, so it errs long.
    std::uint32_t baudRate_ = 1200;
    OwnMechanics found_;
    SerialError last_;
};

class Win32Backend final : public SerialBackend {
public:
    std::unique_ptr<SerialDevice> Open(const std::string& path, SerialError* error) override {
        SerialError local;
        SerialError& e = error != nullptr ? *error : local;
        const std::u16string wide = Utf16(path);
        HANDLE hold = HoldPortName(path);
        if (hold == nullptr) {
            const DWORD err = ::GetLastError();
            e = MakeError(KindForOpenError(err), err, path, Say("не удаётся открыть порт"));
            return nullptr;
        }
        // Exclusive (no sharing), synchronous I/O, never creates anything.
        HANDLE h = ::CreateFileW(reinterpret_cast<LPCWSTR>(wide.c_str()), GENERIC_READ | GENERIC_WRITE, 0,
                                 nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            const DWORD err = ::GetLastError();
            ::CloseHandle(hold);
            e = MakeError(KindForOpenError(err), err, path, Say("не удаётся открыть порт"));
            return nullptr;
        }
        // Whatever else opens under \\.\ (a disk, a pipe, NUL) has no comm state.
        DCB probe{};
        probe.DCBlength = sizeof probe;
        if (::GetFileType(h) != FILE_TYPE_CHAR || !::GetCommState(h, &probe)) {
            ::CloseHandle(h);
            ::CloseHandle(hold);
            e = MakeError(SerialError::Kind::NotSerial, 0, path, Say("не последовательный порт"));
            return nullptr;
        }
        OwnMechanics found;
        found.abortOnError = probe.fAbortOnError;
        found.timeoutsKnown = ::GetCommTimeouts(h, &found.timeouts) != FALSE;
        e = SerialError{};
        return std::make_unique<Win32Device>(h, hold, path, found);
    }
};

}  // namespace

void ReleaseOpenLinesForExit() {}

SerialBackend& SystemSerialBackend() {
    static Win32Backend backend;
    return backend;
}

std::string DevicePathForPort(const std::string& portName) {
    if (portName.find_first_of("\\/") != std::string::npos) return portName;
    return kDeviceNamespace + portName;
}

}  // namespace platform
