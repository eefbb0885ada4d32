// Both steps in real time against the qk950-sim program on a pseudo-terminal: outcomes only, their timings
// are checked on the simulated clock (steps_model_test).
#include <gtest/gtest.h>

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

// Every test must end with the device line closed; TearDown checks that, then closes it anyway and
// clears the selected port so a failed test does not leave either behind for the next one.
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

TEST_F(SimSteps, BootloaderEntryAgainstTheSimulatedTracker) {
    // The simulator's port is made at a path inside the test's own folder, so runs do not share a
    // port name.
    testing_support::SimProcess sim(folder.Path("port"), {"--baud", "115200"});
    // A simulator that did not start skips the test instead of failing it.
    if (!sim.Running()) GTEST_SKIP() << "qk950-sim is not built";
    // The step finds its port through the selected-port global, which TearDown clears again.
    session::g_selectedPort = platform::Utf16(sim.port());

    EXPECT_EQ(device::BootloaderEntryThread(page), 1);

    EXPECT_EQ(page.Outcomes(), std::vector<int>{session::kOk});
}

TEST_F(SimSteps, RestartAgainstTheSimulatedTracker) {
    // The restart key needs a tracker already in its bootloader, so the simulator starts there.
    testing_support::SimProcess sim(folder.Path("port"), {"--baud", "115200", "--start-in-bootloader"});
    if (!sim.Running()) GTEST_SKIP() << "qk950-sim is not built";
    session::g_selectedPort = platform::Utf16(sim.port());

    EXPECT_EQ(device::RestartThread(page), 1);

    EXPECT_EQ(page.Outcomes(), std::vector<int>{session::kOk});
}

}  // namespace
