// The device line on a real terminal device: a pseudo-terminal whose master plays the tracker.
#include "device/device_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/text.h"
#include "session/session.h"
#include "tests/support/pty.h"
#include "tests/support/wait_for.h"

namespace {

using namespace std::chrono_literals;
using platform::SerialError;
using testing_support::WaitFor;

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
    ASSERT_TRUE(WaitFor([&] { return pty.QueuedAtSlave() == 5; }, 5s));
    device::g_hDeviceLine = device::OpenDeviceLine();
    ASSERT_TRUE(device::g_hDeviceLine);
    EXPECT_EQ(device::g_hDeviceLine->BytesWaiting(), 0);

    // Nothing queued: 0 bytes, no error, after its 100 ms and not before (a load can only lengthen it). The
    // end, twenty times that, only tells a timeout of seconds from one of milliseconds.
    char buf[16];
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(device::ReadDeviceLine(buf, 1), 0);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, 95ms);
    EXPECT_LT(waited, 2s);

    // Queued bytes come back at once, up to the count asked for.
    pty.Write("abcdef");
    EXPECT_TRUE(WaitFor([] { return device::g_hDeviceLine->BytesWaiting() == 6; }, 5s));
    ASSERT_EQ(device::ReadDeviceLine(buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), "abcd");
    ASSERT_EQ(device::ReadDeviceLine(buf, 16), 2);
    EXPECT_EQ(std::string(buf, 2), "ef");

    // A byte that arrives during the wait ends it. Reads that time out before the writer runs (a loaded
    // machine) are only retried, up to an end.
    std::thread late([&] {
        std::this_thread::sleep_for(30ms);
        pty.Write("Z");
    });
    int got = 0;
    EXPECT_TRUE(WaitFor([&] { return (got = device::ReadDeviceLine(buf, 8)) != 0; }, 5s));
    EXPECT_EQ(got, 1);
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
    // -1 and not 0: a read that waited out its timeout on the dead line would give 0.
    char c;
    EXPECT_EQ(device::ReadDeviceLine(&c, 1), -1);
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

// Put back at close, a cooked line echoes the tracker's own menu back to it at the next open, where a menu
// digit is a key: the line is left raw.
TEST_F(DeviceLineTest, CloseLeavesTheLineRawAndFree) {
    const int fd = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    // A line in a terminal's usual cooked state at 9600 baud, as a getty or a previous program leaves it.
    termios found{};
    ASSERT_EQ(::tcgetattr(fd, &found), 0);
    found.c_lflag |= ICANON | ECHO | ISIG;
    found.c_iflag |= ICRNL | IXON;
    ::cfsetispeed(&found, B9600);
    ::cfsetospeed(&found, B9600);
    ASSERT_EQ(::tcsetattr(fd, TCSANOW, &found), 0);
    ASSERT_EQ(::tcgetattr(fd, &found), 0);

    device::g_hDeviceLine = device::OpenDeviceLine();
    ASSERT_TRUE(device::g_hDeviceLine);
    termios during{};
    ASSERT_EQ(::tcgetattr(fd, &during), 0);
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u);
    int exclusive = 0;
    ASSERT_EQ(::ioctl(fd, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 1);

    device::CloseDeviceLine();
    termios after{};
    ASSERT_EQ(::tcgetattr(fd, &after), 0);
    EXPECT_EQ(after.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(after.c_iflag & (ICRNL | IXON), 0u);
    EXPECT_EQ(::cfgetospeed(&after), speed_t{B115200});
    // Left set, the flag keeps every ordinary user out of the port while its far end stays open.
    ASSERT_EQ(::ioctl(fd, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);

    // A process that ends at once (a confirmed close) with the line open lets go of the flag all the same.
    device::g_hDeviceLine = device::OpenDeviceLine();
    ASSERT_TRUE(device::g_hDeviceLine);
    platform::ReleaseOpenLinesForExit();
    ASSERT_EQ(::ioctl(fd, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
    device::CloseDeviceLine();
    ::close(fd);
}

// Stable names under /dev/serial/by-id/ run to 90 characters; the line takes any path the system takes.
TEST_F(DeviceLineTest, PortPathsOfAnyLength) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("qk950-by-id-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string name = "usb-FTDI_FT232R_USB_UART_";
    for (const std::size_t length : {60u, 90u, 120u, 400u}) {
        // Folders on the way where one file name could not hold the length.
        std::string folder = dir.string() + "/";
        while (length - folder.size() > 200) {
            folder += std::string(100, 'd') + "/";
            std::filesystem::create_directories(folder);
        }
        ASSERT_LT(folder.size() + name.size(), length);
        const std::string link = folder + name + std::string(length - folder.size() - name.size(), 'A');
        std::filesystem::create_symlink(pty.slavePath(), link);
        ASSERT_EQ(link.size(), length);
        session::g_selectedPort = platform::Utf16(link);
        device::g_hDeviceLine = device::OpenDeviceLine();
        EXPECT_TRUE(device::g_hDeviceLine) << length << ": " << device::LastDeviceLineError().text;
        device::CloseDeviceLine();
    }
    std::filesystem::remove_all(dir);
}

TEST(DeviceLineRefusals, OurOwnTerminalByAnyPath) {
    testing_support::Pty pty;
    ASSERT_GE(pty.masterFd(), 0);
    const std::string link =
        (std::filesystem::temp_directory_path() / ("qk950-own-tty-" + std::to_string(::getpid()))).string();
    std::filesystem::create_symlink(pty.slavePath(), link);
    // The child makes the pseudo-terminal its controlling terminal, as a shell's terminal is, and tries it
    // under every name it has.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::setsid();
        const int own = ::open(pty.slavePath().c_str(), O_RDWR);
        if (own < 0 || ::ioctl(own, TIOCSCTTY, 0) != 0) ::_exit(10);
        const std::string names[] = {pty.slavePath(), link, "/proc/self/fd/" + std::to_string(own)};
        int status = 0;
        for (const std::string& name : names) {
            session::g_selectedPort = platform::Utf16(name);
            if (device::OpenDeviceLine() ||
                device::LastDeviceLineError().kind != SerialError::Kind::NotSerial) {
                status = 1;
            }
        }
        ::_exit(status);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // For a process whose terminal it is not, the same pseudo-terminal is an ordinary line.
    session::g_selectedPort = platform::Utf16(link);
    EXPECT_TRUE(device::OpenDeviceLine());
    std::filesystem::remove(link);
    session::g_selectedPort.clear();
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
        {"/dev/" + std::string(5000, 'x'), SerialError::Kind::NotFound},  // longer than the system takes
        // Terminals that are never the tracker's line: our own terminal, and the pseudo-terminal
        // multiplexer (opening it would make a new pseudo-terminal).
        {"/dev/tty", SerialError::Kind::NotSerial},
        {"/dev/ptmx", SerialError::Kind::NotSerial},
        {"ptmx", SerialError::Kind::NotSerial},
        {"/dev/pts/ptmx", SerialError::Kind::NotSerial},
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
