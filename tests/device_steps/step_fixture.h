// Runs the device link steps on the simulated clock against one simulated port, with a page that records what
// the worker does and checks, at every page outcome, that the device line is already closed.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/wizard_state.h"
#include "device/device_line.h"
#include "sim/sim_world.h"
#include "tests/support/recording_page.h"

namespace device_steps_test {

inline constexpr const char* kPort = "/dev/ttySIM0";
// Far beyond any step's run: "absent throughout".
inline constexpr sim::Nanos kForever = sim::Ms(1'000'000);

inline double Seconds(std::uint64_t nanos) { return static_cast<double>(nanos) / 1e9; }

class StepTest : public ::testing::Test {
protected:
    using Kind = testing_support::PageEvent::Kind;

    // Puts `farEnd` behind the port and makes the world the process clock and serial backend.
    void Start(sim::FarEnd& farEnd, sim::WorldOptions options = {}) {
        world_ = std::make_unique<sim::SimWorld>(options);
        world_->AddPort(kPort, farEnd);
        world_->Install();
        app::g_selectedPort = u"/dev/ttySIM0";
        page.now = [this] { return world_->Now(); };
        page.onEvent = [this](const testing_support::PageEvent& e) {
            if (e.kind == Kind::End)
                lineOpenAtOutcome.push_back(device::g_hDeviceLine != nullptr || Stats().open);
        };
    }

    void TearDown() override {
        // Every path leaves the line closed, so the next page can open the port.
        EXPECT_FALSE(device::g_hDeviceLine);
        if (world_) {
            EXPECT_FALSE(Stats().open);
        }
        for (bool open : lineOpenAtOutcome) EXPECT_FALSE(open) << "the line was still open at a page outcome";
        device::CloseDeviceLine();
        app::g_selectedPort.clear();
        world_.reset();
    }

    sim::SimWorld& world() { return *world_; }
    sim::PortStats Stats() const { return world_->Stats(kPort); }

    // The time of the only event of `kind`, in seconds.
    double TimeOf(Kind kind) const {
        const auto events = page.EventsOf(kind);
        EXPECT_EQ(events.size(), 1u);
        return events.empty() ? -1.0 : Seconds(events.front().at);
    }

    testing_support::RecordingPage page;
    std::vector<bool> lineOpenAtOutcome;

private:
    std::unique_ptr<sim::SimWorld> world_;
};

}  // namespace device_steps_test
