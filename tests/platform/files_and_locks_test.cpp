// Opening files the program did not create, and the locks a run holds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "platform/regular_file.h"
#include "platform/run_lock.h"
#include "tests/support/ordinary_user.h"
#include "tests/support/pty.h"
#include "tests/support/temp_folder.h"

namespace {

using testing_support::TempFolder;

TEST(RegularFile, OnlyARegularFileIsOpenedAndNothingBlocks) {
    TempFolder folder;
    const std::string file = folder.Write("image.dfu", "data");
    const std::string fifo = folder.Path("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_directory(folder.Path("dir"));
    std::filesystem::create_symlink(file, folder.Path("link"));
    std::filesystem::create_symlink(fifo, folder.Path("link-to-fifo"));

    struct Case {
        std::string path;
        bool followLinks;
        const char* refusal;  // nullptr: opened
    };
    const Case cases[] = {
        {file, true, nullptr},
        {folder.Path("link"), true, nullptr},
        {folder.Path("link"), false, "not a link"},
        {fifo, true, "pipe (FIFO)"},  // no writer: a plain open would wait for ever
        {folder.Path("link-to-fifo"), true, "pipe (FIFO)"},
        {"/dev/null", true, "character device"},
        {folder.Path("dir"), true, "is a folder"},
        {folder.Path("missing"), true, "does not exist: check the path"},
    };
    for (const Case& c : cases) {
        std::string why;
        const auto start = std::chrono::steady_clock::now();
        const int fd = platform::OpenRegularFileForReading(c.path, "the firmware file", &why, c.followLinks);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << c.path;
        if (c.refusal == nullptr) {
            ASSERT_GE(fd, 0) << c.path << ": " << why;
            char buf[8] = {};
            EXPECT_EQ(::read(fd, buf, sizeof buf), 4);  // blocking mode again, and the file's own bytes
            EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
            ::close(fd);
        } else {
            EXPECT_LT(fd, 0) << c.path;
            EXPECT_NE(why.find(c.refusal), std::string::npos) << why;
            EXPECT_NE(why.find("the firmware file"), std::string::npos) << why;
        }
        EXPECT_EQ(platform::IsRegularFile(c.path, "the file", nullptr),
                  c.refusal == nullptr || !c.followLinks)
            << c.path;
    }
}

TEST(RunLock, SecondHolderIsRefusedAndToldWhoHasIt) {
    TempFolder folder;
    const std::string path = folder.Path("x.lock");
    auto first = platform::HeldLock::TryAcquire(path, "run one, port /dev/ttyUSB0");
    ASSERT_TRUE(first.lock) << first.error;
    auto second = platform::HeldLock::TryAcquire(path, "run two");
    EXPECT_FALSE(second.lock);
    EXPECT_TRUE(second.busy);
    EXPECT_EQ(second.heldBy, "run one, port /dev/ttyUSB0");
    first.lock.reset();
    auto third = platform::HeldLock::TryAcquire(path, "run three");
    EXPECT_TRUE(third.lock) << third.error;
    third.lock.reset();

    // A holder that could not write its name (the file is another user's, read-only to it) leaves an ended
    // process's line behind: not shown as the holder. Root writes through the mode, so an ordinary user runs it.
    const pid_t ended = ::fork();
    if (ended == 0) ::_exit(0);
    ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
    ::chmod(folder.path().c_str(), 0777);
    folder.Write("x.lock", std::to_string(ended) + " run of an ended process\n");
    ::chmod(path.c_str(), 0444);
    const int status = testing_support::AsOrdinaryUser([&path] {
        auto holder = platform::HeldLock::TryAcquire(path, "run four");
        if (!holder.lock) return 1;
        auto blocked = platform::HeldLock::TryAcquire(path, "run five");
        if (!blocked.busy) return 2;
        return blocked.heldBy.empty() ? 0 : 3;
    });
    EXPECT_EQ(status, 0) << "1: not taken, 2: not busy, 3: an ended process named as the holder";

    // Never through a link planted at the lock's place.
    std::filesystem::create_symlink(folder.Write("victim", "keep"), folder.Path("planted.lock"));
    auto planted = platform::HeldLock::TryAcquire(folder.Path("planted.lock"), "run");
    EXPECT_FALSE(planted.lock);
    EXPECT_FALSE(planted.error.empty());
    EXPECT_EQ(folder.Read("victim"), "keep");
}

TEST(RunLock, PortIsLockedByDeviceWhateverThePathAndFreedWhenTheHolderDies) {
    testing_support::Pty pty;
    ASSERT_GE(pty.masterFd(), 0);
    TempFolder folder;
    const std::string link = folder.Path("by-id-usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    std::filesystem::create_symlink(pty.slavePath(), link);

    int ready[2];
    int finish[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(finish), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        ::close(finish[1]);
        const platform::PortRunLock lock = platform::AcquirePortRunLock(pty.slavePath());
        const char ok = lock.lock ? 'y' : 'n';
        [[maybe_unused]] ssize_t n = ::write(ready[1], &ok, 1);
        char c;
        n = ::read(finish[0], &c, 1);
        ::_exit(0);  // the lock goes with the process
    }
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');

    const platform::PortRunLock refused = platform::AcquirePortRunLock(link);
    EXPECT_FALSE(refused.lock);
    EXPECT_TRUE(refused.refused);
    EXPECT_NE(refused.error.find("process " + std::to_string(holder)), std::string::npos) << refused.error;
    EXPECT_NE(refused.error.find(pty.slavePath()), std::string::npos) << refused.error;

    ::close(finish[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(holder, &status, 0), holder);
    const platform::PortRunLock taken = platform::AcquirePortRunLock(link);
    EXPECT_TRUE(taken.lock) << taken.error;
    ::close(ready[0]);
    ::close(ready[1]);
    ::close(finish[0]);

    EXPECT_TRUE(platform::AcquirePortRunLock(folder.Path("missing")).notDevice);
}

// Whichever user's run made the port's lock file, every other user's run can take it once it is free and is
// refused, told who holds it, while it is held.
TEST(RunLock, PortLockMadeByOneUserServesEveryUser) {
    testing_support::Pty pty;
    ASSERT_GE(pty.masterFd(), 0);
    struct stat st {};
    ASSERT_EQ(::stat(pty.slavePath().c_str(), &st), 0);
    const std::string path = platform::SharedLockFolder() + "/qk950-tool.port-" +
                             std::to_string(major(st.st_rdev)) + "-" + std::to_string(minor(st.st_rdev)) +
                             ".lock";
    // A file left by an earlier holder of this device number would hide how a new one is made.
    ::unlink(path.c_str());
    const std::string port = pty.slavePath();
    {
        const platform::PortRunLock mine = platform::AcquirePortRunLock(port);
        ASSERT_TRUE(mine.lock) << mine.error;
        struct stat made {};
        ASSERT_EQ(::stat(path.c_str(), &made), 0);
        EXPECT_EQ(made.st_mode & 0777, 0666u);
        if (testing_support::RunningAsRoot()) {
            const int status = testing_support::AsOrdinaryUser([&port] {
                const platform::PortRunLock other = platform::AcquirePortRunLock(port);
                return other.refused && other.error.find("in use by another run") != std::string::npos ? 0 : 1;
            });
            EXPECT_EQ(status, 0) << "another user's run is not told that the port is in use";
        }
    }
    const int status = testing_support::AsOrdinaryUser([&port] {
        const platform::PortRunLock other = platform::AcquirePortRunLock(port);
        return other.lock ? 0 : 1;
    });
    EXPECT_EQ(status, 0) << "another user's run cannot take a free port's lock";
}

// A pseudo-terminal's number is given to a new one once the old one is gone; a run still waiting for its old
// port does not hold the new one.
TEST(RunLock, HolderWhosePortNamesAnotherDeviceDoesNotHoldThisOne) {
    testing_support::Pty pty;
    ASSERT_GE(pty.masterFd(), 0);
    TempFolder folder;
    struct stat st {};
    ASSERT_EQ(::stat(pty.slavePath().c_str(), &st), 0);
    const std::string path = platform::SharedLockFolder() + "/qk950-tool.port-" +
                             std::to_string(major(st.st_rdev)) + "-" + std::to_string(minor(st.st_rdev)) +
                             ".lock";
    const std::string gone = folder.Path("tty-of-a-simulator-that-ended");
    auto stale = platform::HeldLock::TryAcquire(path, platform::DescribeThisRun() + ", port " + gone, 0666);
    ASSERT_TRUE(stale.lock) << stale.error;
    {
        // The new run owns the device all the same: a second run on it is refused, naming the new one.
        const platform::PortRunLock next = platform::AcquirePortRunLock(pty.slavePath());
        EXPECT_FALSE(next.refused) << next.error;
        EXPECT_TRUE(next.lock);
        const platform::PortRunLock second = platform::AcquirePortRunLock(pty.slavePath());
        EXPECT_TRUE(second.refused);
        EXPECT_EQ(second.error.find(gone), std::string::npos) << second.error;
        // Nor once the waiter has ended and its file is free again.
        stale.lock.reset();
        EXPECT_TRUE(platform::AcquirePortRunLock(pty.slavePath()).refused);
        stale = platform::HeldLock::TryAcquire(path, platform::DescribeThisRun() + ", port " + gone, 0666);
        ASSERT_TRUE(stale.lock) << stale.error;
    }

    // Once its port names this device again, it holds it.
    std::filesystem::create_symlink(pty.slavePath(), gone);
    EXPECT_TRUE(platform::AcquirePortRunLock(pty.slavePath()).refused);
}

}  // namespace
