// Running qk950-sim in tests: the child processes, its link, the program's end of the line, and a private
// folder for them.
#pragma once
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/wait_for.h"

// Passed to posix_spawnp, so the child gets this process's environment.
extern char** environ;

namespace testing_support {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Uses QK_BUILD_DIR when it is set, or else the current folder. For example, QK_BUILD_DIR=/b gives
// /b/qk950-sim.
inline std::string SimPath() {
    const char* dir = std::getenv("QK_BUILD_DIR");
    return std::string(dir != nullptr ? dir : ".") + "/qk950-sim";
}

// A child process, ended with SIGTERM (then SIGKILL) if still running at destruction.
class Child {
public:
    // Takes `args` by value because argv needs non-const char pointers into those strings, which
    // must outlive posix_spawnp.
    Child(std::vector<std::string> args, const std::string& stdio = {}) {
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // With `stdio`, the child's stdin is opened on that path and copied to stdout, and stderr
        // is left alone. Without it, stdout goes to /dev/null.
        if (!stdio.empty()) {
            posix_spawn_file_actions_addopen(&actions, 0, stdio.c_str(), O_RDWR | O_NOCTTY, 0);
            posix_spawn_file_actions_adddup2(&actions, 0, 1);
        } else {
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        }
        // If the spawn fails, pid_ is -1, so started() is false and the destructor does nothing.
        if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    // A 0 ms Wait reaps a child that has already ended. A running one gets SIGTERM, up to 2 s to
    // end, and then SIGKILL.
    ~Child() {
        if (pid_ > 0 && !Wait(0ms)) {
            ::kill(pid_, SIGTERM);
            if (!Wait(2s)) {
                ::kill(pid_, SIGKILL);
                Wait(2s);
            }
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return pid_ > 0; }
    // Waits for the end; true when it ended (its exit code in status()).
    bool Wait(std::chrono::milliseconds limit) {
        // A reaped child cannot be waited for again, so done_ remembers the earlier result.
        if (done_) return true;
        const auto end = Clock::now() + limit;
        for (;;) {
            int st = 0;
            if (::waitpid(pid_, &st, WNOHANG) == pid_) {
                done_ = true;
                // A child ended by a signal reports 128 plus its number, so SIGTERM (15) gives
                // 143.
                status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
                return true;
            }
            // The deadline is checked after each waitpid, so a limit of 0 still checks once.
            if (Clock::now() >= end) return false;
            std::this_thread::sleep_for(5ms);
        }
    }
    void Signal(int sig) { ::kill(pid_, sig); }
    int status() const { return status_; }

private:
    pid_t pid_ = -1;
    bool done_ = false;
    int status_ = -1;
};

// is_symlink looks at the link itself and exists follows it, so a link whose target is gone counts
// as absent. The error_code keeps both calls from throwing.
inline bool LinkThere(const fs::path& link) {
    std::error_code ec;
    return fs::is_symlink(link, ec) && fs::exists(link, ec);
}

// The program's end of the line: the slave, raw, as our serial layer opens it.
class Line {
public:
    explicit Line(const fs::path& path) {
        // Non-blocking, so a read after poll never waits; a read that returns nothing or an error
        // ends Read.
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        if (fd_ >= 0) {
            termios tio{};
            ::tcgetattr(fd_, &tio);
            ::cfmakeraw(&tio);
            ::tcsetattr(fd_, TCSANOW, &tio);
        }
    }
    ~Line() {
        if (fd_ >= 0) ::close(fd_);
    }
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;
    bool ok() const { return fd_ >= 0; }
    void Write(const std::string& s) {
        ASSERT_EQ(::write(fd_, s.data(), s.size()), static_cast<ssize_t>(s.size()));
    }
    // Reads for `limit`, or until `until` has been seen.
    std::string Read(std::chrono::milliseconds limit, const std::string& until = {}) {
        std::string out;
        const auto end = Clock::now() + limit;
        // Searches everything read so far, so an `until` marker split across two reads is still
        // found.
        while (Clock::now() < end && (until.empty() || out.find(until) == std::string::npos)) {
            pollfd p{fd_, POLLIN, 0};
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            // A negative time left is clamped to 0. A poll that finds nothing ready loops back to
            // the deadline check.
            if (::poll(&p, 1, static_cast<int>(std::max<long long>(left, 0))) <= 0) continue;
            char buf[512];
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n <= 0) break;  // hung up
            out.append(buf, static_cast<std::size_t>(n));
        }
        return out;
    }

private:
    int fd_ = -1;
};

// A missing file gives an empty string.
inline std::string ReadFile(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// qk950-sim with `extra` options serving its port as `link`, until destruction.
class SimProcess {
public:
    // link_ is declared before child_, so it is set first. The child's command line is the
    // simulator path, --link, the link, and then `extra`.
    SimProcess(const fs::path& link, std::vector<std::string> extra)
        : link_(link), child_([&] {
              std::vector<std::string> args{SimPath(), "--link", link.string()};
              args.insert(args.end(), extra.begin(), extra.end());
              return args;
          }()) {
        // Waits up to 2 s for the simulator to make the link. The result is not checked here;
        // Running() reports it.
        if (child_.started()) WaitFor([this] { return LinkThere(link_); }, 2s);
    }
    bool Running() const { return child_.started() && LinkThere(link_); }
    std::string port() const { return link_.string(); }

private:
    fs::path link_;
    Child child_;
};

// Each test gets a folder named from the pid and the test name. For example, pid 4242 and test
// "Sends/1" give qk950-sim-test-4242-Sends_1.
struct SimFixture : ::testing::Test {
    SimFixture() {
        std::string name = std::string("qk950-sim-test-") + std::to_string(::getpid()) + "-" +
                           ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Parameterized test names contain '/', which would otherwise make nested paths.
        std::replace(name.begin(), name.end(), '/', '_');
        dir = fs::temp_directory_path() / name;
        // Clears anything left by an earlier run with the same pid and name.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    // This runs after a derived fixture's own members, such as a SimProcess, have been destroyed.
    ~SimFixture() override { fs::remove_all(dir); }
    fs::path dir;
    // These are paths only; nothing here creates the files.
    fs::path link() const { return dir / "tty"; }
    fs::path summary() const { return dir / "summary.json"; }
};

}  // namespace testing_support
