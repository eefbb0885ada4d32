/*
 * Implements the pseudo-terminal pair. The constructor opens the master, finds the slave's name,
 * makes both ends raw and keeps the slave open in holder_, so bytes written before the code under
 * test opens the slave wait there. Write and Read work on the master only, and QueuedAtSlave asks
 * the kernel through holder_. The destructor closes holder_ and then the master through
 * CloseMaster, which can also be called earlier without harm.
 */
#include "tests/support/pty.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace testing_support {

Pty::Pty() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    // On any failure here the constructor returns at once, leaving slave_ empty and holder_ at -1.
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
        ADD_FAILURE() << "no pseudo-terminal";
        return;
    }
    char name[128];
    if (::ptsname_r(master_, name, sizeof name) != 0) {
        ADD_FAILURE() << "ptsname_r failed";
        return;
    }
    slave_ = name;
    // Raw on both sides, so bytes pass unchanged whatever the code under test does.
    termios tio{};
    ::tcgetattr(master_, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(master_, TCSANOW, &tio);
    // If this open fails, holder_ stays -1 and QueuedAtSlave reports -1.
    holder_ = ::open(slave_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (holder_ >= 0) {
        ::tcgetattr(holder_, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(holder_, TCSANOW, &tio);
    }
}

Pty::~Pty() {
    if (holder_ >= 0) ::close(holder_);
    CloseMaster();
}

void Pty::Write(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        // A partial write moves `done` on and loops, while zero or an error ends the loop.
        if (n <= 0) {
            ADD_FAILURE() << "write to pty master failed";
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

std::string Pty::Read(std::chrono::milliseconds timeout, std::size_t want) {
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Each read takes up to 4096 bytes whatever `want` is. With want 3, a first read of 2 loops
    // again, and a second of 5 returns all 7. The default `want` reads until the timeout.
    while (out.size() < want) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd pfd{master_, POLLIN, 0};
        // A poll timeout or error ends the read, and so does a hang-up without data (the check
        // below).
        if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) break;
        if ((pfd.revents & POLLIN) == 0) break;
        char buf[4096];
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

int Pty::QueuedAtSlave() const {
    int queued = 0;
    // Returns -1 when there is no holder or the ioctl fails.
    return holder_ >= 0 && ::ioctl(holder_, FIONREAD, &queued) == 0 ? queued : -1;
}

void Pty::CloseMaster() {
    if (master_ >= 0) ::close(master_);
    // Setting master_ to -1 keeps the destructor from closing the descriptor a second time after
    // an explicit call.
    master_ = -1;
}

}  // namespace testing_support
