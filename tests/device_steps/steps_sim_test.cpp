// Both steps in real time against the qk950-sim program on a pseudo-terminal.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "device/bootloader_entry.h"
#include "device/device_line.h"
#include "device/restart.h"
#include "platform/text.h"
#include "session/session.h"
#include "tests/support/recording_page.h"

// posix_spawn is given this process's environment, so the simulator sees the same variables, such
// as the build folder.
extern char** environ;

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Runs qk950-sim with `extra` options, its port as a symlink in a fresh folder, until destruction.
class SimProcess {
public:
    // Without the program, whether QK_BUILD_DIR names its folder or the current folder is used,
    // the constructor returns with pid_ still -1, so Running is false and the test skips.
    explicit SimProcess(std::vector<std::string> extra) {
        const char* build = std::getenv("QK_BUILD_DIR");
        const fs::path program = fs::path(build != nullptr ? build : ".") / "qk950-sim";
        if (!fs::exists(program)) return;
        // The folder is named after this process's id; destruction removes it.
        folder_ = fs::temp_directory_path() / ("qk950-steps-" + std::to_string(::getpid()));
        fs::create_directories(folder_);
        link_ = (folder_ / "port").string();
        std::vector<std::string> args{program.string(), "--link", link_};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // A failed spawn leaves pid_ at -1, which also skips the wait below.
        if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
        // Waits up to 200 × 10 ms = 2 s for the simulator to create its link, stopping as soon as
        // it appears.
        for (int i = 0; i < 200 && pid_ > 0 && !fs::exists(link_); ++i) std::this_thread::sleep_for(10ms);
    }
    // SIGTERM, then waitpid, so the simulator is gone and reaped before its folder is removed.
    ~SimProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        // The error_code form keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        if (!folder_.empty()) fs::remove_all(folder_, ec);
    }
    // A process that started but made no link within the wait counts as not running.
    bool Running() const { return pid_ > 0 && fs::exists(link_); }
    const std::string& port() const { return link_; }

private:
    pid_t pid_ = -1;
    fs::path folder_;
    std::string link_;
};

class SimSteps : public ::testing::Test {
protected:
    void TearDown() override {
        EXPECT_FALSE(device::g_hDeviceLine);
        device::CloseDeviceLine();
        session::g_selectedPort.clear();
    }
    testing_support::RecordingPage page;
};

// Elapsed real time on the steady clock, which wall-clock changes do not move.
double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST_F(SimSteps, BootloaderEntryAgainstTheSimulatedTracker) {
    SimProcess sim({"--baud", "115200"});
    if (!sim.Running()) GTEST_SKIP() << "qk950-sim is not built";
    session::g_selectedPort = platform::Utf16(sim.port());
    // Timed from after the simulator's start-up wait, so only the step is measured.
    const auto start = std::chrono::steady_clock::now();

    EXPECT_EQ(device::BootloaderEntryThread(page), 1);

    EXPECT_EQ(page.Outcomes(), std::vector<int>{session::IDOK});
    // The model puts this end at about 1.8 s; the upper bound leaves room for real-time
    // scheduling.
    EXPECT_GE(SecondsSince(start), 1.75);
    EXPECT_LT(SecondsSince(start), 3.5);
}

TEST_F(SimSteps, RestartAgainstTheSimulatedTracker) {
    SimProcess sim({"--baud", "115200", "--start-in-bootloader"});
    if (!sim.Running()) GTEST_SKIP() << "qk950-sim is not built";
    session::g_selectedPort = platform::Utf16(sim.port());
    const auto start = std::chrono::steady_clock::now();

    EXPECT_EQ(device::RestartThread(page), 1);

    EXPECT_EQ(page.Outcomes(), std::vector<int>{session::IDOK});
    // The model ends the restart of a tracker in its bootloader near 2.1 s: the key 1 s after
    // opening, then the port back.
    EXPECT_GE(SecondsSince(start), 2.05);
    EXPECT_LT(SecondsSince(start), 4.0);
}

}  // namespace
