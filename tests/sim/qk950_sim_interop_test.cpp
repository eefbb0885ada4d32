// lrzsz's sb sending through qk950-sim: the model's receiver against the reference sender.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "platform/sha256.h"
#include "tests/support/sim_process.h"

namespace {

using namespace testing_support;
using namespace std::chrono_literals;

// One sb run. The flags go to sb, the block size is expected of every block, and an empty baud
// leaves the simulator's default.
struct SbCase {
    const char* name;
    std::vector<std::string> flags;
    int block;
    const char* baud;
};

class Qk950SimInterop : public SimFixture, public ::testing::WithParamInterface<SbCase> {};

TEST_P(Qk950SimInterop, SbDeliversTheImageIntactInCMode) {
    const SbCase p = GetParam();
    const fs::path image = dir / "image.dfu";
    std::vector<char> data(5000);
    // A fixed 5000-byte pattern of varied bytes. Its SHA-256 is compared with the one the
    // simulator reports.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    std::ofstream(image, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));

    std::vector<std::string> args = {SimPath(),   "--link",           link().string(),
                                     "--summary", summary().string(), "--start-in-bootloader"};
    // --baud is passed only when the case names a rate.
    if (*p.baud != '\0') args.insert(args.end(), {"--baud", p.baud});
    Child sim(args);
    ASSERT_TRUE(WaitFor([&] { return LinkThere(link()); }, 3s));
    {
        Line line(link());
        line.Read(300ms, "> ");
        line.Write("1");
        // "1" at the bootloader prompt starts the receiver, which announces "abort".
        ASSERT_NE(line.Read(500ms, "abort").find("abort"), std::string::npos);
    }
    std::vector<std::string> sbArgs = {"sb", "--ymodem", "-q"};
    sbArgs.insert(sbArgs.end(), p.flags.begin(), p.flags.end());
    sbArgs.push_back(image.filename().string());
    const fs::path cwd = fs::current_path();
    fs::current_path(dir);  // sb puts the name as given into the header block
    Child sb(sbArgs, link().string());
    // The working directory is restored as soon as sb has started.
    fs::current_path(cwd);
    ASSERT_TRUE(sb.Wait(30s));
    EXPECT_EQ(sb.status(), 0);
    // The summary is read only after the simulator has been stopped and has exited.
    sim.Signal(SIGTERM);
    ASSERT_TRUE(sim.Wait(2s));

    const std::string json = ReadFile(summary());
    const std::string sha =
        platform::Sha256Hex(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
    EXPECT_NE(json.find("\"headerPath\": \"image.dfu\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"headerSizeField\": \"5000\""), std::string::npos) << json;
    // Size and hash together show that the image arrived intact.
    EXPECT_NE(json.find("\"size\": 5000, \"sha256\": \"" + sha + "\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"complete\": true, \"mode\": \"C\""), std::string::npos) << json;
    // Every block in the size asked for.
    std::smatch m;
    // Captures the comma-separated list of block sizes the receiver saw.
    ASSERT_TRUE(std::regex_search(json, m, std::regex("\"blockSizes\": \\[([0-9,]*)\\]")));
    std::stringstream sizes(m[1].str());
    int count = 0;
    for (std::string s; std::getline(sizes, s, ',');) {
        // Every block, including the last, partly filled one, must be of the case's size.
        EXPECT_EQ(std::stoi(s), p.block);
        ++count;
    }
    // Rounds up: 1024-byte blocks give 5 for 5000 bytes, and 128-byte blocks give 40.
    EXPECT_EQ(count, (5000 + p.block - 1) / p.block);
}

INSTANTIATE_TEST_SUITE_P(Blocks, Qk950SimInterop,
                         ::testing::Values(SbCase{"Blocks1K", {"-k"}, 1024, ""},
                                           SbCase{"Blocks128", {}, 128, ""},
                                           SbCase{"Blocks1KPaced", {"-k"}, 1024, "115200"}),
                         [](const ::testing::TestParamInfo<SbCase>& info) {
                             // The case name becomes the test name.
                             return std::string(info.param.name);
                         });

}  // namespace
