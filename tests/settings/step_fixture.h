// Runs the settings steps on the simulated clock against one simulated port, with the profile folder in a
// private temporary folder and a page that records what the worker does.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/profile_bytes.h"
#include "tests/support/sim_step_test.h"
#include "tests/support/temp_folder.h"

namespace settings_test {

inline constexpr const char* kPort = testing_support::kSimPort;
inline constexpr sim::Nanos kForever = sim::Ms(10'000'000);

using testing_support::kMark;
using testing_support::Seconds;
using testing_support::Utf16Le;

class SettingsStepTest : public testing_support::SimStepTest {
protected:
    SettingsStepTest() {
        ::setenv("XDG_STATE_HOME", state.path().c_str(), 1);
        profilePath = state.Path("qk950-tool/back.pro");
        // A declined "Couldn't write data!!" goes on sending, so only the step's last outcome finds the line
        // closed.
        onlyLastOutcomeFindsLineClosed = true;
    }

    void TearDown() override {
        SimStepTest::TearDown();
        ::unsetenv("XDG_STATE_HOME");
    }

    // Puts `bytes` where the steps keep the profile.
    void PutProfile(const std::string& bytes) {
        std::filesystem::create_directories(state.Path("qk950-tool"));
        std::filesystem::permissions(state.Path("qk950-tool"), std::filesystem::perms::owner_all);
        state.Write("qk950-tool/back.pro", bytes);
    }
    std::string Profile() const { return state.Read("qk950-tool/back.pro"); }
    // Files in the profile folder, to see that no temporary file is left behind.
    std::vector<std::string> FolderEntries() const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(state.Path("qk950-tool"), ec))
            names.push_back(entry.path().filename().string());
        return names;
    }

    std::vector<std::int64_t> Positions() const {
        std::vector<std::int64_t> out;
        for (const auto& e : page.EventsOf(Kind::Pos)) out.push_back(e.pos);
        return out;
    }
    std::vector<unsigned> BoxFlags() const {
        std::vector<unsigned> out;
        for (const auto& e : page.EventsOf(Kind::Box)) out.push_back(e.flags);
        return out;
    }
    double TimeOfEnd() const {
        const auto ends = page.EventsOf(Kind::End);
        return ends.empty() ? -1.0 : Seconds(ends.back().at);
    }

    testing_support::TempFolder state;
    std::string profilePath;
};

}  // namespace settings_test
