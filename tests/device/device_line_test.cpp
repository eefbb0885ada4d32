// The device line on a real terminal device: a pseudo-terminal whose master plays the tracker.
#include "device/device_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/text.h"
#include "session/session.h"
#include "tests/support/pty.h"

namespace {

using namespace std::chrono_literals;
using platform::SerialError;

class DeviceLineTest : public ::testing::Test {
protected:
    void SetUp() override { session::g_selectedPort = platform::Utf16(pty.slavePath()); }
    void TearDown() override {
        device::CloseDeviceLine();
        session::g_selectedPort.clear();
    }
    testing_support::Pty pty;
};

TEST_F(DeviceLineTest, OpensWithTheTrackersLineSettings) {
    device::g_hDeviceLine = device::OpenDeviceLine();
    ASSERT_TRUE(device::g_hDeviceLine);

    const int fd = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    termios tio{};
    ASSERT_EQ(::tcgetattr(fd, &tio), 0);
    ::close(fd);
    EXPECT_EQ(::cfgetospeed(&tio), B115200);
    EXPECT_EQ(::cfgetispeed(&tio), B115200);
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(tio.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | IXANY | INPCK | ICRNL | IGNCR | INLCR | ISTRIP), 0u);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);
}

TEST_F(DeviceLineTest, ReadSemantics) {
    pty.Write("stale");  // sent before the open: purged
    std::this_thread::sleep_for(20ms);
    device::g_hDeviceLine = device::OpenDeviceLine();
    ASSERT_TRUE(device::g_hDeviceLine);
    EXPECT_EQ(device::g_hDeviceLine->BytesWaiting(), 0);

    // Nothing queued: 0 bytes, no error, after about 100 ms.
    char buf[16];
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(device::ReadDeviceLine(buf, 1), 0);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, 95ms);
    EXPECT_LT(waited, 2s);

    // Queued bytes come back at once, up to the count asked for.
    pty.Write("abcdef");
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(device::g_hDeviceLine->BytesWaiting(), 6);
    ASSERT_EQ(device::ReadDeviceLine(buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), "abcd");
    ASSERT_EQ(device::ReadDeviceLine(buf, 16), 2);
    EXPECT_EQ(std::string(buf, 2), "ef");

    // A byte that arrives during the wait ends it.
    std::thread late([&] {
        std::this_thread::sleep_for(30ms);
        pty.Write("Z");
    });
    EXPECT_EQ(device::ReadDeviceLine(buf, 8), 1);
    EXPECT_EQ(buf[0], 'Z');
    late.join();

    // What we write reaches the other end unchanged, CR LF and zero bytes included.
    const std::string line("FRC,FennicTekQK-715,LM*QQ!\r\n\0\n", 30);
    EXPECT_EQ(device::g_hDeviceLine->Write(line.data(), line.size()), 30);
    EXPECT_EQ(pty.Read(1s, 30), line);
}

TEST_F(DeviceLineTest, HangUpMakesReadsFailInsteadOfSpinning) {
    device::g_hDeviceLine = device::OpenDeviceLine();
    ASSERT_TRUE(device::g_hDeviceLine);
    pty.CloseMaster();
    char c;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(device::ReadDeviceLine(&c, 1), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

TEST_F(DeviceLineTest, IsExclusive) {
    device::g_hDeviceLine = device::OpenDeviceLine();
    ASSERT_TRUE(device::g_hDeviceLine);
    // A second open while ours is open: the closed value, and the old handle still works.
    EXPECT_FALSE(device::OpenDeviceLine());
    EXPECT_EQ(device::LastDeviceLineError().kind, SerialError::Kind::Busy);
    EXPECT_EQ(device::g_hDeviceLine->Write("1", 1), 1);
    EXPECT_EQ(pty.Read(1s, 1), "1");
    device::CloseDeviceLine();
    device::CloseDeviceLine();  // closing the closed line does nothing
    EXPECT_FALSE(device::g_hDeviceLine);

    // Held by another open file (as another program would hold it).
    const int other = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    EXPECT_FALSE(device::OpenDeviceLine());
    EXPECT_EQ(device::LastDeviceLineError().kind, SerialError::Kind::Busy);
    ::close(other);
    EXPECT_TRUE(device::OpenDeviceLine());
}

TEST(DeviceLineRefusals, RefusedPathsAreLeftUntouched) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("qk950-line-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::filesystem::path file = dir / "firmware.dfu";
    { std::ofstream(file) << "keep"; }
    const auto fileTime = std::filesystem::last_write_time(file);

    struct Case {
        std::string port;
        SerialError::Kind kind;
    };
    const Case cases[] = {
        {(dir / "missing").string(), SerialError::Kind::NotFound},
        {file.string(), SerialError::Kind::NotSerial},
        {dir.string(), SerialError::Kind::NotSerial},
        {"/dev/null", SerialError::Kind::NotSerial},
        {"ttyQK950-none", SerialError::Kind::NotFound},  // a bare name is looked up under /dev
        {"", SerialError::Kind::NotFound},
        {"/dev/" + std::string(60, 'x'), SerialError::Kind::NotFound},  // too long for the line
    };
    for (const Case& c : cases) {
        session::g_selectedPort = platform::Utf16(c.port);
        EXPECT_FALSE(device::OpenDeviceLine()) << c.port;
        EXPECT_EQ(device::LastDeviceLineError().kind, c.kind) << c.port;
        EXPECT_FALSE(device::LastDeviceLineError().text.empty());
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
    EXPECT_EQ(std::filesystem::last_write_time(file), fileTime);
    std::ifstream in(file);
    std::string content;
    in >> content;
    EXPECT_EQ(content, "keep");
    std::filesystem::remove_all(dir);
    session::g_selectedPort.clear();
}

TEST(DeviceLineRefusals, PortWithoutPermissionSaysHowToFixIt) {
    if (::geteuid() == 0) GTEST_SKIP() << "root may open any device";
    testing_support::Pty pty;
    ASSERT_EQ(::chmod(pty.slavePath().c_str(), 0), 0);
    session::g_selectedPort = platform::Utf16(pty.slavePath());
    EXPECT_FALSE(device::OpenDeviceLine());
    EXPECT_EQ(device::LastDeviceLineError().kind, SerialError::Kind::Permission);
    EXPECT_NE(device::LastDeviceLineError().text.find("dialout"), std::string::npos);
    session::g_selectedPort.clear();
}

}  // namespace
