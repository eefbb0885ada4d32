// The device restart step against a scripted far end on the simulated clock: what the tracker model cannot
// play. The scenarios a tracker can play, with their timings, are steps_model_test's table.
#include "device/restart.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "step_fixture.h"

namespace {

using namespace device_test;
using sim::Ms;

class RestartTest : public StepTest {
protected:
    sim::ScriptedFarEnd far;
};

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
