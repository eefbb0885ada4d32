// The device restart step against scripted far ends on the simulated clock.
#include "device/restart.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "step_fixture.h"

namespace {

using namespace device_test;
using sim::Ms;
using sim::Nanos;

class RestartTest : public StepTest {
protected:
    // The port goes away `after` the key arrives, for `gone`.
    void VanishOnKey(Nanos after, Nanos gone) {
        far.onByte = [this, after, gone](Nanos now, std::uint8_t byte, sim::LineOut&) {
            if (byte == '2') far.AbsentBetween(now + after, now + after + gone);
        };
    }
    sim::ScriptedFarEnd far;
};

TEST_F(RestartTest, KeyTakenAndPortPresentEndsThePageAfterAboutTwoSeconds) {
    Start(far);

    EXPECT_EQ(device::RestartThread(page), 1);

    ASSERT_EQ(far.ReceivedText(), "2");
    EXPECT_NEAR(Seconds(far.received().front().at), 1.0, 0.001);
    EXPECT_EQ(page.Outcomes(), std::vector<int>{session::kOk});
    EXPECT_TRUE(page.Boxes().empty());
    EXPECT_NEAR(TimeOf(Kind::End), 2.1, 0.01);
    // The key's open and the one that sees the port back.
    EXPECT_EQ(Stats().opens, 2);
}

TEST_F(RestartTest, PortAbsentThroughoutFailsAfterFortyOneSecondsAndTheSecondStageNeverRuns) {
    far.AbsentBetween(0, kForever);
    Start(far);

    EXPECT_EQ(device::RestartDevice(), 0);
    // A try every 100 ms until the first one past 40 s, then the final 1000 ms.
    const double end = Seconds(world().Now());
    EXPECT_GT(end, 41.0);
    EXPECT_LT(end, 41.1);
    // One try about every 100 ms.
    EXPECT_NEAR(Stats().failedOpens, 400, 5);

    EXPECT_EQ(device::RestartThread(page), 0);
    ASSERT_EQ(page.Boxes(), std::vector<std::string>{"Timeout!!"});
    EXPECT_EQ(page.EventsOf(Kind::Box).front().flags, session::kErrorBox);
    EXPECT_EQ(page.Outcomes(), std::vector<int>{session::kCancel});
}

TEST_F(RestartTest, PortThatAppearsLateGetsTheKeyOneSecondAfterItOpens) {
    far.AbsentBetween(0, Ms(5000));
    Start(far);

    EXPECT_EQ(device::RestartThread(page), 1);

    ASSERT_EQ(far.ReceivedText(), "2");
    EXPECT_NEAR(Seconds(far.received().front().at), 6.0, 0.11);
    EXPECT_NEAR(TimeOf(Kind::End), 7.1, 0.11);
}

TEST_F(RestartTest, PortBackTenSecondsAfterTheKeyEndsThePageAsSoonAsItOpens) {
    VanishOnKey(Ms(200), Ms(10'000));  // gone from about 1.2 s to 11.2 s
    Start(far);

    EXPECT_EQ(device::RestartThread(page), 1);

    EXPECT_EQ(page.Outcomes(), std::vector<int>{session::kOk});
    EXPECT_TRUE(page.Boxes().empty());
    ASSERT_FALSE(far.received().empty());
    const double back = Seconds(far.received().front().at) + 0.2 + 10.0;
    EXPECT_GE(TimeOf(Kind::End), back);
    EXPECT_LT(TimeOf(Kind::End), back + 0.001);
}

TEST_F(RestartTest, PortNotBackWithinFortySecondsTimesOutThenAdvancesWhenTheTechnicianStays) {
    VanishOnKey(Ms(200), kForever);
    Start(far);

    // The recording page declines to close the program, so the worker goes on.
    EXPECT_EQ(device::RestartThread(page), 1);

    const auto events = page.Events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].kind, Kind::Box);
    EXPECT_EQ(events[0].text, u"Timeout!!");
    EXPECT_EQ(events[0].flags, session::kErrorBox);
    EXPECT_EQ(page.Outcomes(), (std::vector<int>{session::kCancel, session::kOk}));
    // The second stage starts when RestartDevice returns, at tick 2100; its back-to-back opens (100 µs each)
    // end at the first tick more than 40 000 ms later.
    EXPECT_GE(Seconds(events[0].at), 42.101);
    EXPECT_LT(Seconds(events[0].at), 42.102);
    EXPECT_EQ(events[2].at, events[1].at);
}

TEST_F(RestartTest, FailedKeyWriteOnAnOpenPortFailsWithoutASecondTry) {
    far.AbsentBetween(Ms(500), Ms(600));  // the handle opened at 0 has lost its device by the write at 1 s
    Start(far);

    EXPECT_EQ(device::RestartThread(page), 0);

    EXPECT_TRUE(far.received().empty());
    EXPECT_EQ(Stats().opens, 1);
    EXPECT_EQ(page.Boxes(), std::vector<std::string>{"Timeout!!"});
    EXPECT_EQ(page.Outcomes(), std::vector<int>{session::kCancel});
    EXPECT_NEAR(TimeOf(Kind::End), 2.1, 0.01);
}

}  // namespace
