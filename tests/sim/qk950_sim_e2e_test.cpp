// qk950-sim in real time, driven by a short script on its pseudo-terminal.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/support/sim_process.h"

namespace {

using namespace testing_support;
using namespace std::chrono_literals;

using Qk950SimE2e = SimFixture;

// Runs the simulator in real time with three settings. It should vanish for 1000 ms after a
// restart.
TEST_F(Qk950SimE2e, ListingBootloaderRestartAndPortComingBack) {
    Child sim({SimPath(), "--link", link().string(), "--summary", summary().string(), "--vanish-on-restart",
               "1000", "--settings", "3"});
    ASSERT_TRUE(sim.started());
    // Waits up to 3 s for the pseudo-terminal link to appear.
    ASSERT_TRUE(WaitFor([&] { return LinkThere(link()); }, 3s));
    {
        Line line(link());
        ASSERT_TRUE(line.ok());
        line.Write("2FRS,FennicTekQK-715,3,0,OO=20*0C!\r\n");
        std::this_thread::sleep_for(100ms);
        line.Write("FRC,FennicTekQK-715,L0*5C!\r\n");
        // Reads until ",2,4," arrives or a second passes. The listing must begin with the line
        // numbered 1,0 and contain the one numbered 0,3.
        const std::string listing = line.Read(1s, ",2,4,");
        EXPECT_EQ(listing.find("FRs,FennicTekQK-715,1,0,"), 0u) << listing;
        EXPECT_NE(listing.find(",0,3,"), std::string::npos);
        line.Write("FRC,FennicTekQK-715,LM*QQ!\r\n");
        // The pause lets the command arrive before the line is closed.
        std::this_thread::sleep_for(100ms);
    }
    // After this command and the pause, the reopened line is answered by the bootloader menu. That
    // is what the bootloaderEntries and keyOnes counts check at the end.
    std::this_thread::sleep_for(1000ms);
    {
        Line line(link());
        line.Write("1");
        EXPECT_NE(line.Read(100ms, "abort").find("abort"), std::string::npos);
        // The receiver's repeated C request must be the last byte read within 1.5 s.
        EXPECT_EQ(line.Read(1500ms, "C").back(), 'C');
        // Cancel the download, and the bootloader is back in its menu for the restart key.
        line.Write("\x18\x18");
        line.Read(1300ms, "> ");
        line.Write("2");
        // The restart key makes the link vanish within 500 ms.
        EXPECT_TRUE(WaitFor([&] { return !LinkThere(link()); }, 500ms));
    }
    // The port comes back as a fresh pseudo-terminal, with the application firmware behind it.
    ASSERT_TRUE(WaitFor([&] { return LinkThere(link()); }, 2s));
    {
        Line line(link());
        ASSERT_TRUE(line.ok());
        std::this_thread::sleep_for(200ms);
        // The only setting line sent, so it must be the single entry in restoreLines.
        line.Write("FRS,FennicTekQK-715,0,1,B2=10*QQ!\r\n");
        std::this_thread::sleep_for(100ms);
    }
    // SIGTERM must end the simulator with status 0 and remove its link before the summary is read.
    sim.Signal(SIGTERM);
    ASSERT_TRUE(sim.Wait(2s));
    EXPECT_EQ(sim.status(), 0);
    EXPECT_FALSE(LinkThere(link()));
    const std::string json = ReadFile(summary());
    EXPECT_NE(json.find("\"restoreLines\": [\"FRS,FennicTekQK-715,0,1,B2=10*QQ!\"]"), std::string::npos)
        << json;
    for (const char* field :
         {"\"listings\": 1", "\"bootloaderEntries\": 1", "\"restarts\": 1", "\"keyOnes\": 1"}) {
        EXPECT_NE(json.find(field), std::string::npos) << field << "\n" << json;
    }
}

// The link must still be missing at 300 ms. It must appear once the 700 ms absence ends, and
// SIGINT also ends the simulator with status 0.
TEST_F(Qk950SimE2e, PortAbsentAtStartThenThere) {
    Child sim({SimPath(), "--link", link().string(), "--absent-at-start", "700"});
    ASSERT_TRUE(sim.started());
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(LinkThere(link()));
    EXPECT_TRUE(WaitFor([&] { return LinkThere(link()); }, 2s));
    sim.Signal(SIGINT);
    ASSERT_TRUE(sim.Wait(2s));
    EXPECT_EQ(sim.status(), 0);
}

TEST_F(Qk950SimE2e, HelpAndBadOptions) {
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    // --help exits with 0. An unknown option, a bad --start value and --baud without a value each
    // exit with 2.
    const Case cases[] = {{{"--help"}, 0}, {{"--frobnicate"}, 2}, {{"--start", "X"}, 2}, {{"--baud"}, 2}};
    for (const Case& c : cases) {
        std::vector<std::string> args = {SimPath()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Child child(args);
        // Each run must end by itself within 2 s.
        ASSERT_TRUE(child.Wait(2s));
        EXPECT_EQ(child.status(), c.status) << c.args[0];
    }
}

}  // namespace
