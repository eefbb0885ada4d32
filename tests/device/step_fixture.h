// Runs the device link steps on the simulated clock against one simulated port, with a page that records what
// the worker does and checks, at every page outcome, that the device line is already closed.
#pragma once

#include "tests/support/sim_step_test.h"

namespace device_test {

inline constexpr const char* kPort = testing_support::kSimPort;
// Far beyond any step's run: "absent throughout".
inline constexpr sim::Nanos kForever = sim::Ms(1'000'000);

using testing_support::Seconds;

class StepTest : public testing_support::SimStepTest {
protected:
    // The time of the only event of `kind`, in seconds.
    double TimeOf(Kind kind) const {
        const auto events = page.EventsOf(kind);
        EXPECT_EQ(events.size(), 1u);
        return events.empty() ? -1.0 : Seconds(events.front().at);
    }
};

}  // namespace device_test
