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

// The restart step over the tracker's configurations: the one place its timings are checked (the layers
// that run in real time check its outcome and bytes). The key goes out 1 s after the port opens; from then
// on the step waits up to 40 s for the port to be back.
struct RestartCase {
    const char* name;
    std::function<void(TrackerConfig&)> setUp;
    int result;  // RestartThread's
    std::vector<int> outcomes;
    bool timeoutBox;
    double keyAt;                  // when the key reaches the tracker, in seconds; < 0: never
    double endFrom, endTo;         // the page's (first) end or its box, in seconds: [from, to)
    double portBackAfterKey = -1;  // the page ends within 2 ms of the port's return, this long after the key
    int opens = -1;                // the step's opens of the port, when they are telling
    int failedOpens = -1;          // ...and its failed ones, about one every 100 ms
};

void PrintTo(const RestartCase& c, std::ostream* os) { *os << c.name; }

class ModelRestartTest : public ModelTest, public ::testing::WithParamInterface<RestartCase> {};

TEST_P(ModelRestartTest, EndsWhenThePortIsBackOrTimesOut) {
    const RestartCase& c = GetParam();
    TrackerConfig config;
    c.setUp(config);
    Start(std::move(config));

    EXPECT_EQ(device::RestartThread(page), c.result);

    EXPECT_EQ(page.Outcomes(), c.outcomes);
    const auto events = page.Events();
    ASSERT_FALSE(events.empty());
    if (c.timeoutBox) {
        ASSERT_EQ(page.Boxes(), std::vector<std::string>{"Timeout!!"});
        EXPECT_EQ(events.front().kind, Kind::Box);
        EXPECT_EQ(events.front().flags, session::kErrorBox);
        // The box and the page's ends, and nothing waits once the box is answered.
        EXPECT_EQ(events.size(), 1 + c.outcomes.size());
        for (const auto& e : events) EXPECT_EQ(e.at, events.front().at);
    } else {
        EXPECT_TRUE(page.Boxes().empty());
    }
    const double end = Seconds(events.front().at);
    EXPECT_GE(end, c.endFrom);
    EXPECT_LT(end, c.endTo);

    std::vector<double> keys;
    for (const auto& r : model->record()) keys.push_back(Seconds(r.at));
    if (c.keyAt < 0) {
        EXPECT_TRUE(keys.empty());
    } else {
        ASSERT_EQ(keys.size(), 1u);
        EXPECT_EQ(model->record().front().byte, '2');
        EXPECT_NEAR(keys.front(), c.keyAt, 0.11);
        EXPECT_EQ(model->summary().restarts, 1);
    }
    if (c.portBackAfterKey >= 0) {
        ASSERT_FALSE(keys.empty());
        EXPECT_GE(end, keys.front() + c.portBackAfterKey);
        EXPECT_LT(end, keys.front() + c.portBackAfterKey + 0.002);  // the key's byte time and a 1 ms tick
    }
    if (c.opens >= 0) {
        EXPECT_EQ(Stats().opens, c.opens);
    }
    if (c.failedOpens >= 0) {
        EXPECT_NEAR(Stats().failedOpens, c.failedOpens, 5);
    }
}

void InItsBootloader(TrackerConfig& c) { c.startInBootloader = true; }

INSTANTIATE_TEST_SUITE_P(
    Trackers, ModelRestartTest,
    ::testing::Values(
        // The key's open and the one that sees the port back.
        RestartCase{"InItsBootloader", InItsBootloader, 1, {session::kOk}, false, 1.0, 2.09, 2.11, -1, 2},
        // A try every 100 ms until the first one past 40 s, then the final 1000 ms; the second stage never
        // runs.
        RestartCase{"PortAbsentThroughout",
                    [](TrackerConfig& c) { c.faults.absentAtStart = kForever; },
                    0,
                    {session::kCancel},
                    true,
                    -1,
                    41.0,
                    41.1,
                    -1,
                    -1,
                    400},
        RestartCase{"PortAppearsAfterFiveSeconds",
                    [](TrackerConfig& c) {
                        InItsBootloader(c);
                        c.faults.absentAtStart = Ms(5000);
                    },
                    1,
                    {session::kOk},
                    false,
                    6.0,
                    6.99,
                    7.21},
        RestartCase{"PortBackTenSecondsAfterTheKey",
                    [](TrackerConfig& c) {
                        InItsBootloader(c);
                        c.faults.vanishOnRestart = Ms(10'000);
                    },
                    1,
                    {session::kOk},
                    false,
                    1.0,
                    11.0,
                    11.01,
                    10.0},
        // The second stage starts when RestartDevice returns, at tick 2100; its back-to-back opens (100 µs
        // each) end at the first tick more than 40 000 ms later. The recording page declines to close the
        // program, so the worker goes on.
        RestartCase{"PortGoneForGoodAndTheTechnicianStays",
                    [](TrackerConfig& c) {
                        InItsBootloader(c);
                        c.faults.vanishOnRestartForGood = true;
                    },
                    1,
                    {session::kCancel, session::kOk},
                    true,
                    1.0,
                    42.101,
                    42.102}),
    [](const ::testing::TestParamInfo<RestartCase>& info) { return std::string(info.param.name); });

}  // namespace
