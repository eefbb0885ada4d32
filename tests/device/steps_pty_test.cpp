// Both steps in real time on a pseudo-terminal, through the termios backend: the test plays the tracker on
// the master side. Outcomes and bytes only: the steps' timings are checked on the simulated clock
// (steps_model_test).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "device/bootloader_entry.h"
#include "device/device_line.h"
#include "device/restart.h"
#include "platform/text.h"
#include "session/session.h"
#include "tests/support/pty.h"
#include "tests/support/recording_page.h"
#include "tests/support/wait_for.h"

namespace {

using namespace std::chrono_literals;

// Collects what the program sends; answers every key "1" with `answerToKey` (if set).
class PtyTracker {
public:
    PtyTracker(testing_support::Pty& pty, std::string answerToKey)
        : pty_(pty), answer_(std::move(answerToKey)) {
        thread_ = std::thread([this] { Serve(); });
    }
    ~PtyTracker() {
        stop_ = true;
        thread_.join();
    }
    std::string Received() const {
        std::lock_guard lock(mutex_);
        return received_;
    }

private:
    void Serve() {
        while (!stop_) {
            const std::string got = pty_.Read(20ms);
            if (got.empty()) continue;
            {
                std::lock_guard lock(mutex_);
                received_ += got;
            }
            if (!answer_.empty() && got.find('1') != std::string::npos &&
                got.find('!') == std::string::npos) {
                pty_.Write(answer_);
            }
        }
    }
    testing_support::Pty& pty_;
    std::string answer_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::string received_;
    std::thread thread_;
};

class PtySteps : public ::testing::Test {
protected:
    void SetUp() override { session::g_selectedPort = platform::Utf16(pty.slavePath()); }
    void TearDown() override {
        EXPECT_FALSE(device::g_hDeviceLine);
        device::CloseDeviceLine();
        session::g_selectedPort.clear();
    }
    // What the tracker's thread has read by the time it has read that much (the line may still carry it
    // when the step returns).
    static void ExpectReceived(const PtyTracker& tracker, const std::string& bytes) {
        testing_support::WaitFor([&] { return tracker.Received().size() >= bytes.size(); }, 5s);
        EXPECT_EQ(tracker.Received(), bytes);
    }
    testing_support::Pty pty;
    testing_support::RecordingPage page;
};

TEST_F(PtySteps, BootloaderEntryOnARealTerminal) {
    ASSERT_GE(pty.masterFd(), 0);
    PtyTracker tracker(pty, "\r\nPress 'a' to abort\r\n");

    EXPECT_EQ(device::BootloaderEntryThread(page), 1);

    EXPECT_EQ(page.Outcomes(), std::vector<int>{session::kOk});
    ExpectReceived(tracker, "FRC,FennicTekQK-715,LM*QQ!\r\n1");
    // The port is free for the upload page's own handle.
    EXPECT_TRUE(device::OpenDeviceLine());
}

TEST_F(PtySteps, RestartOnARealTerminal) {
    ASSERT_GE(pty.masterFd(), 0);
    PtyTracker tracker(pty, "");

    EXPECT_EQ(device::RestartThread(page), 1);

    EXPECT_EQ(page.Outcomes(), std::vector<int>{session::kOk});
    ExpectReceived(tracker, "2");
}

}  // namespace
