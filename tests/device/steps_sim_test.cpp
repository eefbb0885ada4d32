// Both steps in real time against the qk950-sim program on a pseudo-terminal.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "device/bootloader_entry.h"
#include "device/device_line.h"
#include "device/restart.h"
#include "platform/text.h"
#include "session/session.h"
#include "tests/support/recording_page.h"
#include "tests/support/sim_process.h"
#include "tests/support/temp_folder.h"

namespace {

class SimSteps : public ::testing::Test {
protected:
    void TearDown() override {
        EXPECT_FALSE(device::g_hDeviceLine);
        device::CloseDeviceLine();
        session::g_selectedPort.clear();
    }
    testing_support::RecordingPage page;
    testing_support::TempFolder folder;
};

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST_F(SimSteps, BootloaderEntryAgainstTheSimulatedTracker) {
    testing_support::SimProcess sim(folder.Path("port"), {"--baud", "115200"});
    if (!sim.Running()) GTEST_SKIP() << "qk950-sim is not built";
    session::g_selectedPort = platform::Utf16(sim.port());
    const auto start = std::chrono::steady_clock::now();

    EXPECT_EQ(device::BootloaderEntryThread(page), 1);

    EXPECT_EQ(page.Outcomes(), std::vector<int>{session::kOk});
    EXPECT_GE(SecondsSince(start), 1.75);
    EXPECT_LT(SecondsSince(start), 3.5);
}

TEST_F(SimSteps, RestartAgainstTheSimulatedTracker) {
    testing_support::SimProcess sim(folder.Path("port"), {"--baud", "115200", "--start-in-bootloader"});
    if (!sim.Running()) GTEST_SKIP() << "qk950-sim is not built";
    session::g_selectedPort = platform::Utf16(sim.port());
    const auto start = std::chrono::steady_clock::now();

    EXPECT_EQ(device::RestartThread(page), 1);

    EXPECT_EQ(page.Outcomes(), std::vector<int>{session::kOk});
    EXPECT_GE(SecondsSince(start), 2.05);
    EXPECT_LT(SecondsSince(start), 4.0);
}

}  // namespace
