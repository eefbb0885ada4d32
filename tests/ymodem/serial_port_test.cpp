// The transfer's serial port: result codes and the polling loop, on a fake device and clock; and the real
// termios device on a pseudo-terminal.
#include "ymodem/serial_port.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <vector>

#include "platform/clock.h"
#include "tests/support/pty.h"

namespace {

using platform::SerialError;
using ymodem::DeviceSerialPort;

// Time moves only when Sleep is called: each sleep is recorded and advances now by its length, and
// onSleep may push now further to act out a sleep that overran. Ticks count milliseconds, so
// MicrosecondCount is now × 1000.
struct FakeClock final : platform::Clock {
    std::vector<std::uint32_t> sleeps;
    std::function<void()> onSleep;
    platform::Tick now = 0;
    platform::Tick TickCount() override { return now; }
    std::uint64_t MicrosecondCount() override { return std::uint64_t{now} * 1000; }
    void Sleep(std::uint32_t ms) override {
        sleeps.push_back(ms);
        now += ms;
        if (onSleep) onSleep();
    }
};

// Read hands back the queued results in order, then 0 once the queue is empty. Configure, Purge
// and Drain append their names to the shared calls list, so tests can check the order the port
// uses. calls must be set first; SetUp sets it.
struct FakeDevice final : platform::SerialDevice {
    std::vector<std::string>* calls = nullptr;
    std::deque<long> readResults;  // per call; empty: 0
    long writeResult = 0;
    bool drainOk = true, purgeOk = true;
    SerialError configureError;
    platform::LineSettings settings;
    int reads = 0, writes = 0;

    bool Configure(const platform::LineSettings& s, SerialError* error) override {
        calls->push_back("configure");
        settings = s;
        if (configureError.kind == SerialError::Kind::None) return true;
        *error = configureError;
        return false;
    }
    long Write(const void*, std::size_t) override {
        ++writes;
        return writeResult;
    }
    long Read(void*, std::size_t) override {
        ++reads;
        if (readResults.empty()) return 0;
        const long r = readResults.front();
        readResults.pop_front();
        return r;
    }
    long BytesWaiting() override { return 0; }
    bool Purge(bool output, bool input) override {
        // Records "purge" only when both directions are purged, and "purge-one" otherwise.
        calls->push_back(output && input ? "purge" : "purge-one");
        return purgeOk;
    }
    bool Drain() override {
        calls->push_back("drain");
        return drainOk;
    }
    // Always the same error, so after any failed read or write the port's LastError text is "fake
    // failure".
    SerialError LastError() const override { return {SerialError::Kind::Other, 5, "fake failure"}; }
};

// Open records each path it was given. Unless refused, it hands over the prepared device by moving
// it out of next, so a later Open gets a null pointer.
struct FakeBackend final : platform::SerialBackend {
    std::unique_ptr<FakeDevice> next;
    SerialError refuse;
    std::vector<std::string> opened;
    std::unique_ptr<platform::SerialDevice> Open(const std::string& path, SerialError* error) override {
        opened.push_back(path);
        if (refuse.kind != SerialError::Kind::None) {
            *error = refuse;
            return nullptr;
        }
        return std::move(next);
    }
};

class SerialPortTest : public ::testing::Test {
protected:
    // Keeps a raw pointer to the device before ownership passes to the backend, so tests can still
    // steer it once DeviceSerialPort holds it. The clock and the backend are installed globally,
    // and TearDown removes them again.
    void SetUp() override {
        auto d = std::make_unique<FakeDevice>();
        d->calls = &calls;
        device = d.get();
        backend.next = std::move(d);
        platform::InstallClock(&clock);
        platform::InstallSerialBackend(&backend);
    }
    void TearDown() override {
        platform::InstallClock(nullptr);
        platform::InstallSerialBackend(nullptr);
    }
    FakeClock clock;
    FakeBackend backend;
    FakeDevice* device = nullptr;
    std::vector<std::string> calls;
};

TEST_F(SerialPortTest, PollingLoop) {
    DeviceSerialPort port;
    ASSERT_EQ(port.Open("ttyUSB0"), 0);
    // A bare name is opened under /dev/.
    EXPECT_EQ(backend.opened, std::vector<std::string>{"/dev/ttyUSB0"});
    char buf[8];

    // Budget 0: one call, no sleep.
    EXPECT_EQ(port.Read(buf, 1, 0), 0);
    // A zero budget reads exactly once and never sleeps.
    EXPECT_EQ(device->reads, 1);
    EXPECT_TRUE(clock.sleeps.empty());

    // Budget 25: four calls with 10, 10 and 5 ms between them.
    device->reads = 0;
    // Looks come at 0, 10, 20 and 25 ms, so there are 4 reads; the last sleep is cut to the 5 ms
    // left in the budget.
    EXPECT_EQ(port.Read(buf, 1, 25), 0);
    EXPECT_EQ(device->reads, 4);
    EXPECT_EQ(clock.sleeps, (std::vector<std::uint32_t>{10, 10, 5}));

    // A sleep that overruns does not push the later looks back: the next wait ends on its own mark.
    clock.sleeps.clear();
    // The first sleep overruns to 13 ms. The next sleep is 7 ms to land on the 20 ms mark, then 10
    // ms to reach 30.
    clock.onSleep = [&] {
        if (clock.sleeps.size() == 1) clock.now += 3;
    };
    EXPECT_EQ(port.Read(buf, 1, 30), 0);
    EXPECT_EQ(clock.sleeps, (std::vector<std::uint32_t>{10, 7, 10}));
    clock.onSleep = nullptr;

    // A byte during a long budget ends the wait at once.
    device->reads = 0;
    clock.sleeps.clear();
    // The fourth read returns a byte, so the loop stops after 3 sleeps instead of running out its
    // 3000 ms.
    device->readResults = {0, 0, 0, 1};
    EXPECT_EQ(port.Read(buf, 1, 3000), 1);
    EXPECT_EQ(device->reads, 4);
    EXPECT_EQ(clock.sleeps.size(), 3u);

    // A partial write returns its part; the caller sends the rest.
    device->writeResult = 5;
    // One device write only: the port does not loop to send the remaining 5 bytes.
    EXPECT_EQ(port.Write("0123456789", 10, 1000), 5);
    EXPECT_EQ(device->writes, 1);

    // Failures, and what is left to say about them.
    device->readResults = {-1};
    EXPECT_EQ(port.Read(buf, 1, 100), ymodem::ErrPortRead);
    device->writeResult = -1;
    EXPECT_EQ(port.Write("x", 1, 100), ymodem::ErrPortWrite);
    // The port keeps the device's own error for the caller to report.
    EXPECT_EQ(port.LastError().text, "fake failure");

    port.Close();
    // Closing twice is allowed. After that, Read, Write and Configure fail with their own codes
    // without reaching a device.
    port.Close();
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(port.Read(buf, 1, 0), ymodem::ErrPortRead);
    EXPECT_EQ(port.Write("x", 1, 0), ymodem::ErrPortWrite);
    EXPECT_EQ(port.Configure(115200), ymodem::ErrPortFailed);
}

TEST_F(SerialPortTest, OpenMapsTheReasons) {
    struct Case {
        SerialError::Kind kind;
        int code;
    };
    const Case cases[] = {
        {SerialError::Kind::NotFound, ymodem::ErrPortNotFound},
        {SerialError::Kind::Busy, ymodem::ErrPortAccessDenied},
        {SerialError::Kind::Permission, ymodem::ErrPortFailed},
        {SerialError::Kind::NotSerial, ymodem::ErrPortFailed},
        {SerialError::Kind::Other, ymodem::ErrPortFailed},
    };
    for (const Case& c : cases) {
        backend.refuse = {c.kind, 13, "why it failed"};
        DeviceSerialPort port;
        // Busy maps to access denied; Permission, NotSerial and Other all map to the generic
        // ErrPortFailed.
        EXPECT_EQ(port.Open("ttyUSB0"), c.code);
        EXPECT_FALSE(port.IsOpen());
        // The backend's reason is kept even though no port was opened.
        EXPECT_EQ(port.LastError().text, "why it failed");
        port.Close();
    }
    // Every name goes to the system, however long (the device line and the up-front check take the same);
    // an empty one is no port at all.
    backend.refuse = {};
    backend.opened.clear();
    DeviceSerialPort port;
    // An empty name never reaches the backend.
    EXPECT_EQ(port.Open(""), ymodem::ErrPortNotFound);
    EXPECT_TRUE(backend.opened.empty());
    // A name far longer than a bare device name still opens; the device the earlier refusals left
    // unclaimed is handed out here.
    EXPECT_EQ(
        port.Open("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0" + std::string(60, 'x')),
        0);
    EXPECT_EQ(backend.opened.size(), 1u);
}

TEST_F(SerialPortTest, Configure) {
    DeviceSerialPort port;
    ASSERT_EQ(port.Open("ttyUSB0"), 0);
    EXPECT_EQ(port.Configure(115200), 0);
    // Pending output is drained and both directions are purged before the settings change; a
    // second purge after it discards anything that arrived during the change.
    EXPECT_EQ(calls, (std::vector<std::string>{"drain", "purge", "configure", "purge"}));
    EXPECT_EQ(device->settings.baudRate, 115200u);
    // Both device timeouts are 0, so waiting is left to the port's own polling loop shown above.
    EXPECT_EQ(device->settings.readTimeoutMs, 0u);
    EXPECT_EQ(device->settings.writeTimeoutMs, 0u);

    device->configureError = {SerialError::Kind::BadSettings, 22, "rate refused"};
    EXPECT_EQ(port.Configure(12345), ymodem::ErrPortBadSettings);
    // Rejected settings leave the port open, so the caller can try another rate.
    EXPECT_TRUE(port.IsOpen());
    EXPECT_EQ(port.LastError().text, "rate refused");
    device->configureError = {SerialError::Kind::Other, 5, "io"};
    EXPECT_EQ(port.Configure(115200), ymodem::ErrPortFailed);
    device->configureError = {};
    device->drainOk = false;
    // A failed drain or a failed purge each gives the generic ErrPortFailed, whatever the
    // settings.
    EXPECT_EQ(port.Configure(115200), ymodem::ErrPortFailed);
    device->drainOk = true;
    device->purgeOk = false;
    EXPECT_EQ(port.Configure(115200), ymodem::ErrPortFailed);
}

TEST(SerialPortOnTermios, OpenConfigureAndExclusiveUse) {
    testing_support::Pty pty;
    ASSERT_GE(pty.masterFd(), 0);
    DeviceSerialPort port;
    ASSERT_EQ(port.Open(pty.slavePath()), 0);
    EXPECT_EQ(port.Configure(115200), 0);
    // 12345 is not a rate termios accepts, so the real device reports it as bad settings.
    EXPECT_EQ(port.Configure(12345), ymodem::ErrPortBadSettings);

    DeviceSerialPort second;
    // While the first port holds the terminal, a second open is refused as busy; it succeeds once
    // the first is closed.
    EXPECT_EQ(second.Open(pty.slavePath()), ymodem::ErrPortAccessDenied);
    EXPECT_EQ(second.Open("/dev/ttyQK950-none"), ymodem::ErrPortNotFound);

    EXPECT_EQ(port.Write("C", 1, 100), 1);
    EXPECT_EQ(pty.Read(std::chrono::seconds(1), 1), "C");
    pty.Write("K");
    char c = 0;
    EXPECT_EQ(port.Read(&c, 1, 1000), 1);
    EXPECT_EQ(c, 'K');
    port.Close();
    EXPECT_EQ(second.Open(pty.slavePath()), 0);
}

// The restart step opens the port the upload has just closed and purges it: the upload's last block, still
// in flight to the far end of a pseudo-terminal, must reach it all the same. Repeated because the loss is a
// race.
TEST(SerialPortOnTermios, ThePurgeAfterReopeningKeepsWhatWasWritten) {
    testing_support::Pty pty;
    ASSERT_GE(pty.masterFd(), 0);
    // 133 bytes is one 128-byte block with its 3-byte head and 2-byte CRC.
    const std::string block(133, 'B');
    // Repeated 50 times because losing the block is a race.
    for (int round = 0; round < 50; ++round) {
        DeviceSerialPort port;
        ASSERT_EQ(port.Open(pty.slavePath()), 0);
        ASSERT_EQ(port.Configure(115200), 0);
        ASSERT_EQ(port.Write(block.data(), static_cast<int>(block.size()), 100),
                  static_cast<int>(block.size()));
        port.Close();
        ASSERT_EQ(port.Open(pty.slavePath()), 0);
        ASSERT_EQ(port.Configure(115200), 0);
        // Configure purges both ways after reopening, yet the whole block must still arrive at the
        // far end.
        ASSERT_EQ(pty.Read(std::chrono::milliseconds(500), block.size()), block) << "round " << round;
    }
}

}  // namespace
