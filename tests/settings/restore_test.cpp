// The settings restore step against a scripted tracker on the simulated clock.
#include "settings/restore.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "settings/line_count.h"
#include "step_fixture.h"

namespace {

using namespace settings_test;
using sim::Ms;
using sim::Nanos;

const std::string kLine1 = "FRS,FennicTekQK-715,1,0,A1=5*QQ!\r\n";
const std::string kLine2 = "FRS,FennicTekQK-715,0,1,B2=10,C3=0*QQ!\r\n";
const std::string kLine3 = "FRS,FennicTekQK-715,2,2,D4=1*QQ!\r\n";

// What the tracker received, cut into writes: bytes that arrive back to back belong to one write.
struct Write {
    double at;  // seconds, first byte
    std::string bytes;
};
std::vector<Write> Writes(const sim::ScriptedFarEnd& far) {
    std::vector<Write> writes;
    Nanos last = 0;
    for (const auto& r : far.received()) {
        if (writes.empty() || r.at - last > Ms(5)) writes.push_back({Seconds(r.at), ""});
        writes.back().bytes.push_back(static_cast<char>(r.byte));
        last = r.at;
    }
    return writes;
}

class RestoreTest : public SettingsStepTest {
protected:
    sim::ScriptedFarEnd far;
};

TEST_F(RestoreTest, WorkedExampleSendsThreeLinesOneSecondApart) {
    PutProfile(kMark + Utf16Le(kLine1 + kLine2 + kLine3));
    // Whatever the tracker answers is read and thrown away.
    far.onByte = [](Nanos, std::uint8_t byte, sim::LineOut& out) {
        if (byte == '\n') out.Send("OK\r\n");
    };
    Start(far);

    EXPECT_EQ(settings::RestoreThread(page), 1);

    EXPECT_EQ(page.Outcomes(), std::vector<int>{session::IDOK});
    EXPECT_TRUE(page.Boxes().empty());
    const auto writes = Writes(far);
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[0].bytes, kLine1);
    EXPECT_EQ(writes[1].bytes, kLine2);
    EXPECT_EQ(writes[2].bytes, kLine3);
    EXPECT_EQ(writes[0].bytes.size(), 34u);
    EXPECT_EQ(writes[1].bytes.size(), 40u);
    EXPECT_LT(writes[0].at, 0.01);
    EXPECT_NEAR(writes[1].at - writes[0].at, 1.0, 0.01);
    EXPECT_NEAR(writes[2].at - writes[1].at, 1.0, 0.01);
    const auto ranges = page.EventsOf(Kind::Range);
    ASSERT_EQ(ranges.size(), 1u);
    EXPECT_EQ(ranges[0].b, 2);
    EXPECT_EQ(Positions(), (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_NEAR(TimeOfEnd(), 3.0, 0.02);
    // The profile stays for a later restore.
    EXPECT_EQ(Profile(), kMark + Utf16Le(kLine1 + kLine2 + kLine3));
}

// Nothing to send: the page ends with IDOK at once, even when the port is missing.
class RestoreNothingToSendTest : public RestoreTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(RestoreNothingToSendTest, EndsWithOkAtOnce) {
    PutProfile(GetParam());
    far.AbsentBetween(0, kForever);
    Start(far);

    EXPECT_EQ(settings::RestoreThread(page), 1);

    EXPECT_EQ(page.Outcomes(), std::vector<int>{session::IDOK});
    EXPECT_TRUE(page.Boxes().empty());
    EXPECT_LT(TimeOfEnd(), 0.01);
    EXPECT_EQ(page.EventsOf(Kind::Range).at(0).b, 65535);  // count - 1 as a 16-bit value
}

INSTANTIATE_TEST_SUITE_P(Profiles, RestoreNothingToSendTest, ::testing::Values(std::string(), kMark));

TEST_F(RestoreTest, AnsiProfileLinesGoOutAsTextModeReadsThem) {
    PutProfile("FRS,A*QQ!\r\n\r\r\nFRS,B*QQ!");  // an empty line in the middle, no line end at the end
    Start(far);

    EXPECT_EQ(settings::RestoreThread(page), 1);

    const auto writes = Writes(far);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].bytes, "FRS,A*QQ!\n");
    EXPECT_EQ(writes[1].bytes, "FRS,B*QQ!");
    EXPECT_EQ(Positions(), (std::vector<std::int64_t>{1, 2}));
}

// A profile that cannot be read ends the step before the port is opened.
class RestoreUnreadableTest : public RestoreTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(RestoreUnreadableTest, ReportsCouldNotOpenProfile) {
    const std::string kind = GetParam();
    PutProfile("");
    std::filesystem::remove(profilePath);
    if (kind == "link") {
        std::filesystem::create_symlink(state.Write("elsewhere", kMark + Utf16Le(kLine1)), profilePath);
    } else if (kind == "folder") {
        std::filesystem::create_directory(profilePath);  // opens, but reading fails
    } else if (kind == "unusableStateFolder") {
        std::filesystem::remove(state.Path("qk950-tool"));
        state.Write("qk950-tool", "a file where the folder belongs");
    }
    Start(far);

    EXPECT_EQ(settings::RestoreThread(page), 0);

    EXPECT_EQ(page.Boxes(), std::vector<std::string>{"Couldn't open profile!!"});
    EXPECT_EQ(BoxFlags(), std::vector<unsigned>{16});
    EXPECT_EQ(page.Outcomes(), std::vector<int>{session::IDCANCEL});
    EXPECT_EQ(Stats().opens, 0);
}

INSTANTIATE_TEST_SUITE_P(Profiles, RestoreUnreadableTest,
                         ::testing::Values("missing", "link", "folder", "unusableStateFolder"));

TEST_F(RestoreTest, PortThatCannotBeOpenedSendsNothing) {
    PutProfile(kMark + Utf16Le(kLine1));
    far.AbsentBetween(0, kForever);
    Start(far);

    EXPECT_EQ(settings::RestoreThread(page), 0);

    EXPECT_EQ(page.Boxes(), std::vector<std::string>{"Couldn't open serial port!!"});
    EXPECT_EQ(BoxFlags(), std::vector<unsigned>{17});
    EXPECT_EQ(page.Outcomes(), std::vector<int>{session::IDCANCEL});
    EXPECT_TRUE(far.received().empty());
}

TEST_F(RestoreTest, MoreThan255LinesAreAllSentWhileTheBarWraps) {
    std::string profile = kMark;
    for (int n = 0; n < 300; ++n)
        profile += Utf16Le("FRS,FennicTekQK-715,0," + std::to_string(n) + ",X=1*QQ!\r\n");
    PutProfile(profile);
    Start(far);

    EXPECT_EQ(settings::RestoreThread(page), 1);

    EXPECT_EQ(Writes(far).size(), 300u);
    const auto positions = Positions();
    ASSERT_EQ(positions.size(), 300u);
    EXPECT_EQ(positions[254], 255);
    EXPECT_EQ(positions[255], 0);
    EXPECT_EQ(positions.back(), 300 % 256);
    EXPECT_EQ(page.EventsOf(Kind::Range).at(0).b, 299);
    EXPECT_EQ(page.Outcomes(), std::vector<int>{session::IDOK});
}

// After a failed write the technician declines to close: the remaining lines still go out, but the page does
// not end as if the settings were restored.
TEST_F(RestoreTest, FailedWriteNeverEndsAsRestored) {
    PutProfile(kMark + Utf16Le(kLine1 + kLine2 + kLine3));
    far.AbsentBetween(Ms(500), kForever);  // the port hangs up after the first line
    Start(far);

    EXPECT_EQ(settings::RestoreThread(page), 0);

    EXPECT_EQ(far.ReceivedText(), kLine1);
    EXPECT_EQ(Positions(), (std::vector<std::int64_t>{1, 2, 3}));
    // One box and IDCANCEL per failed line, then once more at the end; never IDOK.
    EXPECT_EQ(page.Boxes(), std::vector<std::string>(3, "Couldn't write data!!"));
    EXPECT_EQ(BoxFlags(), std::vector<unsigned>(3, 17));
    EXPECT_EQ(page.Outcomes(), std::vector<int>(3, session::IDCANCEL));
    // No wait after a failed write.
    EXPECT_NEAR(TimeOfEnd(), 1.0, 0.01);
}

// A line that does not fit the send buffer is reported and never sent cut short; the others go out.
TEST_F(RestoreTest, OverlongLineIsReportedNotTruncated) {
    const std::string longLine = "FRS,FennicTekQK-715,0,1," + std::string(1000, 'L') + "*QQ!\r\n";
    ASSERT_GT(longLine.size(), 1023u);
    PutProfile(kMark + Utf16Le(kLine1 + longLine + kLine3));
    Start(far);

    EXPECT_EQ(settings::RestoreThread(page), 0);

    EXPECT_EQ(far.ReceivedText(), kLine1 + kLine3);
    EXPECT_EQ(page.Boxes(), std::vector<std::string>(2, "Couldn't write data!!"));
    EXPECT_EQ(page.Outcomes(), std::vector<int>(2, session::IDCANCEL));
}

}  // namespace
