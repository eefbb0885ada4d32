// Opening files the program did not create, and the locks a run holds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "platform/files.h"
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
        {folder.Path("link"), false, "не ссылку на него"},
        {fifo, true, "канал (FIFO)"},  // no writer: a plain open would wait for ever
        {folder.Path("link-to-fifo"), true, "канал (FIFO)"},
        {"/dev/null", true, "символьное устройство"},
        {folder.Path("dir"), true, "— папка"},
        {folder.Path("missing"), true, "не существует: проверьте путь"},
    };
    for (const Case& c : cases) {
        std::string why;
        const auto start = std::chrono::steady_clock::now();
        platform::File opened =
            platform::OpenRegularFileForReading(c.path, "файл прошивки", &why, c.followLinks);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << c.path;
        if (c.refusal == nullptr) {
            ASSERT_TRUE(opened) << c.path << ": " << why;
            char buf[8] = {};
            EXPECT_EQ(opened.Read(buf, sizeof buf), 4);  // blocking mode again, and the file's own bytes
            EXPECT_EQ(::fcntl(opened.Descriptor(), F_GETFL) & O_NONBLOCK, 0);
        } else {
            EXPECT_FALSE(opened) << c.path;
            EXPECT_NE(why.find(c.refusal), std::string::npos) << why;
            EXPECT_NE(why.find("файл прошивки"), std::string::npos) << why;
        }
        EXPECT_EQ(platform::IsRegularFile(c.path, "the file", nullptr),
                  c.refusal == nullptr || !c.followLinks)
            << c.path;
    }
}

TEST(RegularFile, ReadWholeUpToItsLimitWithoutWaitingOnAPipe) {
    TempFolder folder;
    const std::string file = folder.Write("profile.txt", "0123456789");
    const std::string fifo = folder.Path("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path;
        std::size_t limit;
        const char* refusal;  // nullptr: read whole
    };
    const Case cases[] = {
        {file, 10, nullptr},
        {file, 9, "больше 9 байт"},  // refused, never cut short
        {fifo, 100, "канал (FIFO)"},
        {folder.Path("missing"), 100, "не существует"},
    };
    for (const Case& c : cases) {
        std::string why;
        const std::optional<std::string> bytes =
            platform::ReadRegularFile(c.path, c.limit, "the profile", &why);
        if (c.refusal == nullptr) {
            ASSERT_TRUE(bytes) << why;
            EXPECT_EQ(*bytes, "0123456789");
        } else {
            EXPECT_FALSE(bytes) << c.path;
            EXPECT_NE(why.find(c.refusal), std::string::npos) << why;
        }
    }
}

TEST(File, ClosesOnceWhoeverHoldsIt) {
    TempFolder folder;
    const std::string path = folder.Write("f", "x");
    int descriptor = -1;
    {
        platform::File first = platform::OpenFile(path, O_RDONLY);
        ASSERT_TRUE(first);
        descriptor = first.Descriptor();
        platform::File second = std::move(first);
        EXPECT_FALSE(first);  // NOLINT(bugprone-use-after-move): the moved-from file must hold nothing
        EXPECT_EQ(second.Descriptor(), descriptor);
        EXPECT_NE(::fcntl(descriptor, F_GETFD), -1);
    }
    EXPECT_EQ(::fcntl(descriptor, F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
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
    // process's line behind: not shown as the holder. Root writes through the mode, so an ordinary user runs
    // it.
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
    EXPECT_FALSE(planted.notOurs.empty());
    EXPECT_EQ(folder.Read("victim"), "keep");
}

// A lock whose file goes with it (the settings profile's): the file is there while held and gone after, and
// what a holder wrote is shown with its control characters masked (anyone may write a shared lock file).
TEST(RunLock, AFileThatGoesWithItsLockIsRemovedOnRelease) {
    TempFolder folder;
    const std::string path = folder.Path("back.pro.lock");
    auto held = platform::HeldLock::TryAcquire(path, "/dev/ttyUSB0\x1b[2J", {.removeOnRelease = true});
    ASSERT_TRUE(held.lock) << held.error;
    auto second = platform::HeldLock::TryAcquire(path, "/dev/ttyUSB1", {.removeOnRelease = true});
    EXPECT_TRUE(second.busy);
    EXPECT_EQ(second.heldBy, "/dev/ttyUSB0?[2J");
    held.lock.reset();
    EXPECT_FALSE(std::filesystem::exists(path));

    auto kept = platform::HeldLock::TryAcquire(path, "/dev/ttyUSB1");
    ASSERT_TRUE(kept.lock) << kept.error;
    kept.lock.reset();
    EXPECT_TRUE(std::filesystem::exists(path));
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

// A run of the port lock in a child process (as an ordinary user when asked and this test is root), held
// until the object goes.
class ChildRun {
public:
    ChildRun(const std::string& port, const std::vector<std::string>& folders, bool ordinary) {
        int ready[2];
        if (::pipe(ready) != 0 || ::pipe(finish_) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(finish_[1]);
            if (ordinary && testing_support::RunningAsRoot()) {
                const uid_t uid = testing_support::OrdinaryUid();
                if (::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(99);
            }
            platform::UseLockFolders(folders);
            const platform::PortRunLock lock = platform::AcquirePortRunLock(port);
            const char c = lock.lock ? 'y' : 'n';
            [[maybe_unused]] ssize_t n = ::write(ready[1], &c, 1);
            char wait;
            n = ::read(finish_[0], &wait, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(finish_[0]);
        char c = 0;
        held_ = ::read(ready[0], &c, 1) == 1 && c == 'y';
        ::close(ready[0]);
    }
    ~ChildRun() {
        ::close(finish_[1]);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    bool held() const { return held_; }

private:
    pid_t pid_ = -1;
    int finish_[2] = {-1, -1};
    bool held_ = false;
};

std::string LockName(const std::string& port) {
    struct stat st {};
    ::stat(port.c_str(), &st);
    return "qk950-tool.port-" + std::to_string(major(st.st_rdev)) + "-" + std::to_string(minor(st.st_rdev));
}

// Where only root may create files in the system's lock folder, root's run and an ordinary user's run on one
// port still exclude each other, whichever comes first; and the lock files are open to every user.
TEST(RunLock, RootAndAnOrdinaryUserExcludeEachOtherWhereOnlyRootMayCreateLockFiles) {
    if (!testing_support::RunningAsRoot()) GTEST_SKIP() << "needs root to play both users";
    testing_support::Pty pty;
    ASSERT_GE(pty.masterFd(), 0);
    const std::string port = pty.slavePath();
    for (bool ordinaryFirst : {false, true}) {
        TempFolder base;
        ::chmod(base.path().c_str(), 0755);
        const std::string system = base.Path("run-lock");
        const std::string shared = base.Path("tmp");
        std::filesystem::create_directory(system);
        std::filesystem::create_directory(shared);
        ::chmod(system.c_str(), 0755);  // root's only
        ::chmod(shared.c_str(), 01777);
        const std::vector<std::string> folders = {system, shared};
        {
            ChildRun first(port, folders, ordinaryFirst);
            ASSERT_TRUE(first.held()) << ordinaryFirst;
            ChildRun second(port, folders, !ordinaryFirst);
            EXPECT_FALSE(second.held()) << (ordinaryFirst ? "root ran beside an ordinary user's run"
                                                          : "an ordinary user's run ran beside root's");
        }
        // Once root has made its file in the system folder, the other user's run takes that one too.
        ChildRun root(port, folders, false);
        ASSERT_TRUE(root.held());
        for (const std::string& folder : folders) {
            struct stat made {};
            ASSERT_EQ(::stat((folder + "/" + LockName(port) + ".lock").c_str(), &made), 0) << folder;
            EXPECT_EQ(made.st_mode & 07777, 0666u) << folder;
        }
    }
}

// Something planted at the lock's name (by another user, say) blocks nobody: it is passed over with a note
// naming it and its owner, and every user's run passes over the same ones, so they still exclude each other.
TEST(RunLock, WhatIsNotOurLockFileIsPassedOverAlikeByEveryUser) {
    testing_support::Pty pty;
    ASSERT_GE(pty.masterFd(), 0);
    const std::string port = pty.slavePath();
    struct Plant {
        const char* what;
        std::function<void(const std::string&)> make;
    };
    const std::vector<Plant> plants = {
        {"— папка", [](const std::string& p) { ::mkdir(p.c_str(), 0777); }},
        {"— символическая ссылка", [](const std::string& p) { ::symlink("/dev/null", p.c_str()); }},
        {"— именованный канал", [](const std::string& p) { ::mkfifo(p.c_str(), 0666); }},
        {"— файл, открытый не всем пользователям",
         [](const std::string& p) { ::close(::open(p.c_str(), O_CREAT | O_WRONLY, 0600)); }},
    };
    for (const Plant& plant : plants) {
        TempFolder base;
        ::chmod(base.path().c_str(), 01777);
        const std::vector<std::string> folders = {base.path()};
        plant.make(base.Path(LockName(port) + ".lock"));
        platform::UseLockFolders(folders);
        const platform::PortRunLock taken = platform::AcquirePortRunLock(port);
        platform::UseLockFolders({});
        ASSERT_TRUE(taken.lock) << plant.what << ": " << taken.error;
        ASSERT_EQ(taken.notes.size(), 1u) << plant.what;
        EXPECT_NE(taken.notes[0].find(plant.what), std::string::npos) << taken.notes[0];
        EXPECT_NE(taken.notes[0].find(" пользователя "), std::string::npos) << taken.notes[0];
        EXPECT_TRUE(std::filesystem::exists(base.Path(LockName(port) + ".1.lock"))) << plant.what;
        ChildRun other(port, folders, true);
        EXPECT_FALSE(other.held()) << plant.what << ": another user's run went beside this one";
    }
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
    auto stale = platform::HeldLock::TryAcquire(path, platform::DescribeThisRun() + ", port " + gone,
                                                {.createMode = 0666});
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
        stale = platform::HeldLock::TryAcquire(path, platform::DescribeThisRun() + ", port " + gone,
                                               {.createMode = 0666});
        ASSERT_TRUE(stale.lock) << stale.error;
    }

    // Once its port names this device again, it holds it.
    std::filesystem::create_symlink(pty.slavePath(), gone);
    EXPECT_TRUE(platform::AcquirePortRunLock(pty.slavePath()).refused);
}

}  // namespace
