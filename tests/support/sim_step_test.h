// A fixture for the steps that talk to the tracker: the simulated world behind one port, the port chosen as
// the wizard would, and a recording page that notes, at every page outcome, whether the device line was still
// open.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "device/device_line.h"
#include "session/session.h"
#include "sim/sim_world.h"
#include "tests/support/recording_page.h"

namespace testing_support {

inline constexpr const char* kSimPort = "/dev/ttySIM0";

inline double Seconds(std::uint64_t nanos) { return static_cast<double>(nanos) / 1e9; }

class SimStepTest : public ::testing::Test {
protected:
    using Kind = PageEvent::Kind;

    // Puts `farEnd` behind the port and makes the world the process clock and serial backend.
    void Start(sim::FarEnd& farEnd, sim::WorldOptions options = {}) {
        world_ = std::make_unique<sim::SimWorld>(options);
        world_->AddPort(kSimPort, farEnd);
        world_->Install();
        session::g_selectedPort = u"/dev/ttySIM0";
        page.now = [this] { return world_->Now(); };
        page.onEvent = [this](const PageEvent& e) {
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
        if (onlyLastOutcomeFindsLineClosed) {
            if (!lineOpenAtOutcome.empty()) {
                EXPECT_FALSE(lineOpenAtOutcome.back()) << "the line was still open at the last page outcome";
            }
        } else {
            for (bool open : lineOpenAtOutcome)
                EXPECT_FALSE(open) << "the line was still open at a page outcome";
        }
        device::CloseDeviceLine();
        session::g_selectedPort.clear();
        world_.reset();
    }

    sim::SimWorld& world() { return *world_; }
    sim::PortStats Stats() const { return world_->Stats(kSimPort); }

    // A step that goes on after a declined close may still hold the line at that earlier outcome.
    bool onlyLastOutcomeFindsLineClosed = false;
    RecordingPage page;
    std::vector<bool> lineOpenAtOutcome;

private:
    std::unique_ptr<sim::SimWorld> world_;
};

}  // namespace testing_support
