// The bootloader entry and restart steps against the tracker model, on the simulated clock.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "device/bootloader_entry.h"
#include "device/restart.h"
#include "sim/tracker_model.h"
#include "step_fixture.h"

namespace {

using namespace device_test;
using sim::Ms;
using sim::TrackerConfig;
using sim::TrackerModel;
using BootAnswer = sim::TrackerFaults::BootAnswer;

class ModelTest : public StepTest {
protected:
    void Start(TrackerConfig config) {
        model = std::make_unique<TrackerModel>(std::move(config));
        StepTest::Start(*model);
    }
    void TearDown() override {
        StepTest::TearDown();  // drops the world before the model behind it
        model.reset();
    }
    std::unique_ptr<TrackerModel> model;
};

TEST_F(ModelTest, NormalTrackerEntersItsBootloaderInAboutOnePointEightSeconds) {
    Start(TrackerConfig{});

    EXPECT_EQ(device::BootloaderEntryThread(page), 1);

    EXPECT_EQ(page.Outcomes(), std::vector<int>{session::kOk});
    EXPECT_NEAR(TimeOf(Kind::End), 1.8, 0.01);
    EXPECT_EQ(model->summary().commands, std::vector<std::string>{"FRC,FennicTekQK-715,LM*QQ!"});
    EXPECT_EQ(model->summary().bootloaderEntries, 1);
    EXPECT_EQ(model->summary().keyOnes, 1);
    EXPECT_EQ(model->state(), TrackerModel::State::Receiving);
}

// A rerun on a tracker left in its bootloader: the command meant for the application reaches the menu, and
// the step still gets the bootloader's answer to its own key.
TEST_F(ModelTest, TrackerLeftInItsBootloaderEntersAgainWithoutATimeOut) {
    TrackerConfig config;
    config.startInBootloader = true;
    Start(std::move(config));

    EXPECT_EQ(device::BootloaderEntryThread(page), 1);

    EXPECT_EQ(page.Outcomes(), std::vector<int>{session::kOk});
    EXPECT_LT(TimeOf(Kind::End), 3.0);
    EXPECT_EQ(model->state(), TrackerModel::State::Receiving);
}

// Trackers whose bootloader never gives an answer the step takes: each fails after about 41 s with the box.
struct FailingEntry {
    const char* name;
    std::function<void(TrackerConfig&)> setUp;
};

void PrintTo(const FailingEntry& c, std::ostream* os) { *os << c.name; }

class ModelEntryFailureTest : public ModelTest, public ::testing::WithParamInterface<FailingEntry> {};

TEST_P(ModelEntryFailureTest, TimesOutAfterFortyOneSeconds) {
    TrackerConfig config;
    GetParam().setUp(config);
    Start(std::move(config));

    EXPECT_EQ(device::BootloaderEntryThread(page), 0);

    ASSERT_EQ(page.Boxes(), std::vector<std::string>{"Timeout!!"});
    EXPECT_EQ(page.EventsOf(Kind::Box).front().flags, session::kErrorBox);
    EXPECT_EQ(page.Outcomes(), std::vector<int>{session::kCancel});
    EXPECT_GE(TimeOf(Kind::End), 41.0);
    EXPECT_LT(TimeOf(Kind::End), 41.2);
}

INSTANTIATE_TEST_SUITE_P(
    Trackers, ModelEntryFailureTest,
    ::testing::Values(
        FailingEntry{"PortAbsent", [](TrackerConfig& c) { c.faults.absentAtStart = kForever; }},
        FailingEntry{"NeverAnswers", [](TrackerConfig& c) { c.faults.bootAnswer = BootAnswer::Never; }},
        FailingEntry{"CapitalAbort",
                     [](TrackerConfig& c) { c.faults.bootAnswer = BootAnswer::CapitalAbort; }},
        FailingEntry{"SplitAbort", [](TrackerConfig& c) { c.faults.bootAnswer = BootAnswer::SplitAbort; }},
        FailingEntry{"ZeroBeforeAbort",
                     [](TrackerConfig& c) { c.faults.bootAnswer = BootAnswer::ZeroBeforeAbort; }}),
    [](const ::testing::TestParamInfo<FailingEntry>& info) { return std::string(info.param.name); });

TEST_F(ModelTest, SilentBootloaderMakesTheStepReopenTheLineAfterEveryKey) {
    TrackerConfig config;
    config.faults.bootAnswer = BootAnswer::Never;
    Start(std::move(config));

    EXPECT_EQ(device::EnterBootloader(), 0);

    // Phase 1's open, then one per key and one more: about 390 in 40 s.
    EXPECT_GE(Stats().opens, 380);
    EXPECT_LE(Stats().opens, 392);
}

TEST_F(ModelTest, RestartOfABootloaderEndsThePageAfterAboutTwoSeconds) {
    TrackerConfig config;
    config.startInBootloader = true;
    Start(std::move(config));

    EXPECT_EQ(device::RestartThread(page), 1);

    EXPECT_EQ(page.Outcomes(), std::vector<int>{session::kOk});
    EXPECT_NEAR(TimeOf(Kind::End), 2.1, 0.01);
    EXPECT_EQ(model->summary().restarts, 1);
}

TEST_F(ModelTest, RestartWithThePortAbsentFailsAfterFortyOneSeconds) {
    TrackerConfig config;
    config.faults.absentAtStart = kForever;
    Start(std::move(config));

    EXPECT_EQ(device::RestartThread(page), 0);

    EXPECT_EQ(page.Boxes(), std::vector<std::string>{"Timeout!!"});
    EXPECT_EQ(page.Outcomes(), std::vector<int>{session::kCancel});
    EXPECT_GE(TimeOf(Kind::End), 41.0);
    EXPECT_LT(TimeOf(Kind::End), 41.2);
}

TEST_F(ModelTest, PortBackTenSecondsAfterTheRestartEndsThePageAsSoonAsItOpens) {
    TrackerConfig config;
    config.startInBootloader = true;
    config.faults.vanishOnRestart = Ms(10'000);
    Start(std::move(config));

    EXPECT_EQ(device::RestartThread(page), 1);

    EXPECT_EQ(page.Outcomes(), std::vector<int>{session::kOk});
    EXPECT_TRUE(page.Boxes().empty());
    // The key reaches the tracker at about 1.0 s; the port is gone until about 11.0 s.
    EXPECT_GE(TimeOf(Kind::End), 11.0);
    EXPECT_LT(TimeOf(Kind::End), 11.01);
}

TEST_F(ModelTest, PortGoneForGoodAfterTheRestartTimesOutThenAdvancesWhenTheTechnicianStays) {
    TrackerConfig config;
    config.startInBootloader = true;
    config.faults.vanishOnRestartForGood = true;
    Start(std::move(config));

    EXPECT_EQ(device::RestartThread(page), 1);

    EXPECT_EQ(page.Boxes(), std::vector<std::string>{"Timeout!!"});
    EXPECT_EQ(page.Outcomes(), (std::vector<int>{session::kCancel, session::kOk}));
    EXPECT_GE(TimeOf(Kind::Box), 42.1);
    EXPECT_LT(TimeOf(Kind::Box), 42.15);
}

}  // namespace
