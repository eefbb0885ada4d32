// The Win32 serial device on a real COM port: QK_TEST_PORT names one whose far end echoes every byte (under
// wine, a pseudo-terminal mapped as a COM port by with_com_port.py).
#include "platform/serial_win.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>

#include "platform/serial_device.h"
#include "platform/text.h"
#include "ymodem/serial_port.h"

namespace {

// Returns an empty string when QK_TEST_PORT is unset, which SetUp takes as the signal to skip the
// test rather than fail it.
std::string TestPort() {
    const char* port = std::getenv("QK_TEST_PORT");
    return port != nullptr ? port : "";
}

// wine keeps a port's settings in the terminal's own, which has no place for a few DCB fields.
bool UnderWine() {
    // Only wine's ntdll exports wine_get_version, so the lookup tells wine from Windows without
    // calling it.
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

class ComPortTest : public ::testing::Test {
protected:
    // port_ keeps the bare name for ymodem::DeviceSerialPort::Open, while path_ is the device path
    // that OpenRaw and SystemSerialBackend().Open expect.
    void SetUp() override {
        port_ = TestPort();
        if (port_.empty()) GTEST_SKIP() << "QK_TEST_PORT names no port";
        path_ = platform::DevicePathForPort(port_);
    }
    // A share mode of 0 opens the port exclusively, so every raw handle must be closed before the
    // port can be opened again.
    HANDLE OpenRaw() const {
        const std::u16string wide = platform::Utf16(path_);
        return ::CreateFileW(reinterpret_cast<LPCWSTR>(wide.c_str()), GENERIC_READ | GENERIC_WRITE, 0,
                             nullptr, OPEN_EXISTING, 0, nullptr);
    }
    std::string port_;
    std::string path_;
};

// The first case below expects ReadIntervalTimeout and ReadTotalTimeoutMultiplier of MAXDWORD with
// a 100 ms constant: a read then returns at once with whatever is queued, or waits up to 100 ms
// for a first byte.
platform::LineSettings DeviceLine() {
    platform::LineSettings s;
    s.readTimeoutMs = 100;
    s.writeTimeoutMs = 100;
    return s;
}

// With setControl false, the expected time-outs are {MAXDWORD, 0, 0, 0, 0}, so each read returns
// at once with what is queued, even nothing.
platform::LineSettings Transfer() {
    platform::LineSettings s;
    s.setControl = false;
    return s;
}

TEST_F(ComPortTest, SettingsAndTimeOutsReadBack) {
    struct Case {
        const char* name;
        platform::LineSettings settings;
        COMMTIMEOUTS timeouts;
    };
    // The cases run in this order on the same port, because the transfer case checks flow-control
    // fields it leaves as the device line left them.
    const Case cases[] = {
        {"device line", DeviceLine(), {MAXDWORD, MAXDWORD, 100, MAXDWORD, 100}},
        {"transfer", Transfer(), {MAXDWORD, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HANDLE h = OpenRaw();
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << ::GetLastError();
        const platform::SerialError error = platform::win32::ConfigureCommHandle(h, path_, c.settings);
        EXPECT_EQ(error.kind, platform::SerialError::Kind::None) << error.text;

        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        ASSERT_TRUE(::GetCommState(h, &dcb));
        EXPECT_EQ(dcb.BaudRate, 115200u);
        EXPECT_EQ(dcb.ByteSize, 8);
        EXPECT_EQ(dcb.Parity, NOPARITY);
        EXPECT_EQ(dcb.StopBits, ONESTOPBIT);
        // The transfer leaves these as the driver has them, which the device line set the run before.
        EXPECT_EQ(dcb.fOutxCtsFlow, 0u);
        EXPECT_EQ(dcb.fOutxDsrFlow, 0u);
        EXPECT_EQ(dcb.fOutX, 0u);
        EXPECT_EQ(dcb.fInX, 0u);
        EXPECT_EQ(dcb.fParity, 0u);
        EXPECT_EQ(dcb.fBinary, 1u);
        // These fields are checked only off wine, as the comment above UnderWine explains.
        if (!UnderWine()) {
            EXPECT_EQ(dcb.fDtrControl, static_cast<DWORD>(DTR_CONTROL_DISABLE));
            EXPECT_EQ(dcb.fRtsControl, static_cast<DWORD>(RTS_CONTROL_DISABLE));
            EXPECT_EQ(dcb.fAbortOnError, 1u);
            EXPECT_EQ(dcb.fNull, 0u);
            EXPECT_EQ(dcb.fDsrSensitivity, 0u);
        }

        COMMTIMEOUTS t{};
        ASSERT_TRUE(::GetCommTimeouts(h, &t));
        EXPECT_EQ(t.ReadIntervalTimeout, c.timeouts.ReadIntervalTimeout);
        EXPECT_EQ(t.ReadTotalTimeoutMultiplier, c.timeouts.ReadTotalTimeoutMultiplier);
        EXPECT_EQ(t.ReadTotalTimeoutConstant, c.timeouts.ReadTotalTimeoutConstant);
        EXPECT_EQ(t.WriteTotalTimeoutMultiplier, c.timeouts.WriteTotalTimeoutMultiplier);
        EXPECT_EQ(t.WriteTotalTimeoutConstant, c.timeouts.WriteTotalTimeoutConstant);
        ::CloseHandle(h);
    }
}

TEST_F(ComPortTest, DeviceLineReadsWaitAbout100MsThenReturnWhatCame) {
    platform::SerialError error;
    auto line = platform::SystemSerialBackend().Open(path_, &error);
    ASSERT_TRUE(line) << error.text;
    ASSERT_TRUE(line->Configure(DeviceLine(), &error)) << error.text;
    ASSERT_TRUE(line->Purge(true, true));

    char byte = 0;
    // DWORD subtraction stays right across a tick-count wrap, and the 80 to 1000 ms window allows
    // for the timer's coarse resolution.
    const DWORD start = ::GetTickCount();
    EXPECT_EQ(line->Read(&byte, 1), 0);
    const DWORD waited = ::GetTickCount() - start;
    EXPECT_GE(waited, 80u);
    EXPECT_LT(waited, 1000u);

    // The far end echoes: what we write comes back, and a read returns at once with what is queued.
    const std::string sent = "FRC,FennicTekQK-715,L0*5C!\r\n";
    ASSERT_EQ(line->Write(sent.data(), sent.size()), static_cast<long>(sent.size()));
    std::string got;
    // Each read returns at once with queued bytes, or after about 100 ms with none, so 50 tries
    // bound the wait near 5 s while the echo trickles back.
    for (int i = 0; i < 50 && got.size() < sent.size(); ++i) {
        char buffer[64];
        const long n = line->Read(buffer, sizeof buffer);
        ASSERT_GE(n, 0) << line->LastError().text;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(got, sent);
    // Zero here shows the loop consumed the echo exactly, with nothing extra queued.
    EXPECT_EQ(line->BytesWaiting(), 0);
}

TEST_F(ComPortTest, ASecondOpenIsRefusedAsBusy) {
    platform::SerialError error;
    auto first = platform::SystemSerialBackend().Open(path_, &error);
    ASSERT_TRUE(first) << error.text;
    // The first handle holds the port exclusively, so this open must fail and report Busy rather
    // than NotFound.
    auto second = platform::SystemSerialBackend().Open(path_, &error);
    EXPECT_FALSE(second);
    EXPECT_EQ(error.kind, platform::SerialError::Kind::Busy) << error.text;

    ymodem::DeviceSerialPort transfer;
    // The transfer layer reports the same busy port as ErrPortAccessDenied and must not be left
    // half open.
    EXPECT_EQ(transfer.Open(port_), ymodem::ErrPortAccessDenied);
    EXPECT_FALSE(transfer.IsOpen());
    // Destroying the first line closes its handle, so the transfer layer's open can now succeed.
    first.reset();
    EXPECT_EQ(transfer.Open(port_), 0);
    EXPECT_EQ(transfer.Configure(115200), 0);
    char byte = 0;
    // A time-out of 0 makes a single poll; with nothing echoed it returns 0 bytes.
    EXPECT_EQ(transfer.Read(&byte, 1, 0), 0);  // one poll, nothing there
}

// The close leaves the line the tracker's (its speed, raw) and puts back the time-outs a new handle found, so
// a program after us that never sets its own does not inherit reads that return at once. (wine gives each
// handle time-outs of its own; a driver keeps them from one program to the next.)
TEST_F(ComPortTest, CloseLeavesTheLineAndPutsBackTheTimeOuts) {
    // A foreign program's settings are staged here: 9600 baud and distinctive time-outs. Reopening
    // then records the time-outs a fresh handle finds, which differ between wine and a real
    // driver.
    HANDLE h = OpenRaw();
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << ::GetLastError();
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    ASSERT_TRUE(::GetCommState(h, &dcb));
    dcb.BaudRate = 9600;
    ASSERT_TRUE(::SetCommState(h, &dcb));
    // fAbortOnError is recorded before Configure, which sets it to 1, so the check after close
    // shows the close put it back.
    const DWORD abortOnErrorFound = dcb.fAbortOnError;
    COMMTIMEOUTS theirs{50, 2, 300, 3, 400};
    ASSERT_TRUE(::SetCommTimeouts(h, &theirs));
    ::CloseHandle(h);
    h = OpenRaw();
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << ::GetLastError();
    COMMTIMEOUTS found{};
    ASSERT_TRUE(::GetCommTimeouts(h, &found));
    ::CloseHandle(h);

    platform::SerialError error;
    auto line = platform::SystemSerialBackend().Open(path_, &error);
    ASSERT_TRUE(line) << error.text;
    ASSERT_TRUE(line->Configure(DeviceLine(), &error)) << error.text;
    // Resetting the line closes it, and the close is what restores the time-outs and the abort
    // flag recorded above.
    line.reset();

    h = OpenRaw();
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << ::GetLastError();
    ASSERT_TRUE(::GetCommState(h, &dcb));
    // The speed Configure set survives the close; only the time-outs and the abort flag are put
    // back.
    EXPECT_EQ(dcb.BaudRate, 115200u);
    COMMTIMEOUTS after{};
    ASSERT_TRUE(::GetCommTimeouts(h, &after));
    EXPECT_EQ(after.ReadIntervalTimeout, found.ReadIntervalTimeout);
    EXPECT_EQ(after.ReadTotalTimeoutMultiplier, found.ReadTotalTimeoutMultiplier);
    EXPECT_EQ(after.ReadTotalTimeoutConstant, found.ReadTotalTimeoutConstant);
    EXPECT_EQ(after.WriteTotalTimeoutMultiplier, found.WriteTotalTimeoutMultiplier);
    EXPECT_EQ(after.WriteTotalTimeoutConstant, found.WriteTotalTimeoutConstant);
    EXPECT_EQ(dcb.fAbortOnError, abortOnErrorFound);
    ::CloseHandle(h);
}

// This test uses no fixture, so it runs without QK_TEST_PORT and needs no real port.
TEST(ComPortErrors, KindsFromTheSystemsErrors) {
    struct Case {
        const char* port;
        platform::SerialError::Kind kind;
        int transferCode;
    };
    const Case cases[] = {
        {"COM99", platform::SerialError::Kind::NotFound, ymodem::ErrPortNotFound},
        {"NOSUCHPORT", platform::SerialError::Kind::NotFound, ymodem::ErrPortNotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        platform::SerialError error;
        EXPECT_FALSE(platform::SystemSerialBackend().Open(platform::DevicePathForPort(c.port), &error));
        EXPECT_EQ(error.kind, c.kind) << error.text;
        // Each error must name the port it tried and carry the system's error code, so a failure
        // can be read from its text alone.
        EXPECT_NE(error.text.find(c.port), std::string::npos) << error.text;
        EXPECT_NE(error.osError, 0);
        ymodem::DeviceSerialPort transfer;
        // DeviceSerialPort takes the bare name and maps the same failure to its own code.
        EXPECT_EQ(transfer.Open(c.port), c.transferCode);
    }
}

}  // namespace
