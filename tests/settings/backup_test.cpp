// The settings backup step against scripted trackers on the simulated clock.
#include "settings/backup.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "settings/line_count.h"
#include "settings/profile_store.h"
#include "step_fixture.h"

namespace {

using namespace settings_test;
using sim::Ms;
using sim::Nanos;

const std::string kFirstRequest = "FRS,FennicTekQK-715,3,0,OO=20*0C!\r\n";
const std::string kSecondRequest = "FRC,FennicTekQK-715,L0*5C!\r\n";
const std::string kRequests = kFirstRequest + kSecondRequest;
const std::string kOldProfile = kMark + Utf16Le("FRS,FennicTekQK-715,2,1,OLD=1*QQ!\r\n");

std::string Report(int kind, int n, const std::string& fields, const std::string& checksum = "5A") {
    return "FRs,FennicTekQK-715," + std::to_string(kind) + "," + std::to_string(n) + "," + fields + "*" +
           checksum + "!\r\n";
}

// The first report, `settings` setting reports and, when asked, the end report.
std::string Listing(int settings, bool withEnd = true) {
    std::string text = Report(1, 0, "A1=5");
    for (int n = 1; n <= settings; ++n)
        text += Report(0, n, "S" + std::to_string(n) + "=" + std::to_string(n));
    if (withEnd) text += Report(2, settings + 1, "D4=1");
    return text;
}

// A tracker that answers every listing request (the second line of the pair) with `listing`.
struct ListingTracker {
    ListingTracker() {
        far.onByte = [this](Nanos, std::uint8_t byte, sim::LineOut& out) {
            pending.push_back(static_cast<char>(byte));
            if (byte != '\n') return;
            if (pending == kSecondRequest) {
                ++requests;
                out.Send(requests == 1 && !firstListing.empty() ? firstListing : listing);
            }
            pending.clear();
        };
    }
    sim::ScriptedFarEnd far;
    std::string listing;
    std::string firstListing;  // when set, the answer to the first request only
    std::string pending;
    int requests = 0;
};

class BackupTest : public SettingsStepTest {
protected:
    ListingTracker tracker;
};

TEST_F(BackupTest, WorkedExampleGivesTheProfileByteForByte) {
    PutProfile(kOldProfile);
    tracker.listing =
        "FRs,FennicTekQK-715,1,0,A1=5*69!\r\n"
        "FRs,FennicTekQK-715,0,1,B2=10,C3=0*0C!\r\n"
        "FRs,FennicTekQK-715,0,1,B2=10,C3=0*0C!\r\n"
        "FRs,FennicTekQK-715,2,2,D4=1*6C!\r\n";
    Start(tracker.far);

    EXPECT_EQ(settings::BackupThread(page), 1);

    EXPECT_EQ(page.Outcomes(), std::vector<int>{session::kOk});
    EXPECT_TRUE(page.Boxes().empty());
    EXPECT_EQ(Profile(), kMark + Utf16Le("FRS,FennicTekQK-715,1,0,A1=5*QQ!\r\n"
                                         "FRS,FennicTekQK-715,0,1,B2=10,C3=0*QQ!\r\n"
                                         "FRS,FennicTekQK-715,2,2,D4=1*QQ!\r\n"));
    // The profile it replaced is kept beside it.
    const auto generations = settings::ProfileGenerations(profilePath);
    ASSERT_EQ(generations.size(), 1u);
    EXPECT_EQ(FolderEntries().size(), 2u);
    EXPECT_EQ(state.Read(generations[0].substr(state.path().size() + 1)), kOldProfile);
    const auto ranges = page.EventsOf(Kind::Range);
    ASSERT_EQ(ranges.size(), 1u);
    EXPECT_EQ(ranges[0].low, 0);
    EXPECT_EQ(ranges[0].high, 50);
    EXPECT_EQ(Positions(), (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_EQ(settings::g_lineCount, 3u);
    // The pair once, 1000 ms after the open, its halves 100 ms apart.
    ASSERT_EQ(tracker.far.ReceivedText(), kRequests);
    const auto& got = tracker.far.received();
    EXPECT_NEAR(Seconds(got.front().at), 1.0, 0.01);
    EXPECT_NEAR(Seconds(got[kFirstRequest.size()].at - got.front().at), 0.1, 0.001);
    EXPECT_LT(TimeOfEnd(), 1.2);
    EXPECT_EQ(Stats().opens, 1);
}

TEST_F(BackupTest, SilentTrackerTimesOutWithoutResending) {
    PutProfile(kOldProfile);
    Start(tracker.far);  // no listing

    EXPECT_EQ(settings::BackupThread(page), 0);

    EXPECT_EQ(page.Boxes(), std::vector<std::string>{"Timeout!!"});
    EXPECT_EQ(BoxFlags(), std::vector<unsigned>{16});
    EXPECT_EQ(page.Outcomes(), std::vector<int>{session::kCancel});
    EXPECT_EQ(tracker.far.ReceivedText(), kRequests);
    // The capture starts after the 1000 ms wait and the requests 100 ms apart, and ends with the first 100 ms
    // read that finishes past its 120 s.
    EXPECT_GT(TimeOfEnd(), 121.1);
    EXPECT_LE(TimeOfEnd(), 121.2);
    EXPECT_EQ(Profile(), kOldProfile);
}

TEST_F(BackupTest, TextWithoutReportsBringsResendsAboutEveryTenSeconds) {
    for (int s = 2; s < 130; s += 2) tracker.far.SendAt(Ms(1000 * s), "$GPRMC,no report here\r\n");
    Start(tracker.far);

    EXPECT_EQ(settings::BackupThread(page), 0);

    EXPECT_EQ(page.Boxes(), std::vector<std::string>{"Timeout!!"});
    // Each resend is the pair again, sent when a character arrives more than 10 s after the last progress.
    std::vector<double> pairTimes;
    const auto& got = tracker.far.received();
    const std::string text = tracker.far.ReceivedText();
    for (std::size_t at = text.find(kRequests); at != std::string::npos; at = text.find(kRequests, at + 1))
        pairTimes.push_back(Seconds(got[at].at));
    EXPECT_EQ(text.size(), pairTimes.size() * kRequests.size());
    ASSERT_GE(pairTimes.size(), 10u);
    EXPECT_LE(pairTimes.size(), 12u);
    for (std::size_t i = 1; i < pairTimes.size(); ++i) {
        EXPECT_GT(pairTimes[i] - pairTimes[i - 1], 10.0);
        EXPECT_LT(pairTimes[i] - pairTimes[i - 1], 12.5);
    }
}

TEST_F(BackupTest, LinesEveryMillisecondEndTheCaptureOnTheFirstTickPastItsLimit) {
    // Each line ends an attempt, and the limit is looked at after every attempt: with a line a millisecond
    // around the limit, the capture ends on the first line after 120 000 ms have passed, not at 120 000.
    for (int ms = 120'500; ms < 121'500; ++ms) tracker.far.SendAt(Ms(ms), "\n");
    Start(tracker.far);

    EXPECT_EQ(settings::BackupThread(page), 0);

    EXPECT_EQ(page.Boxes(), std::vector<std::string>{"Timeout!!"});
    // The capture starts at tick 1100, after the 1000 ms wait and the requests 100 ms apart.
    EXPECT_GE(TimeOfEnd(), 121.101);
    EXPECT_LT(TimeOfEnd(), 121.102);
}

TEST_F(BackupTest, ReportsThreeSecondsApartNeverBringAResend) {
    // The 10 s before a resend count from the last accepted report, not from the requests: a listing that
    // comes slowly over 16 s is taken whole after one request pair.
    for (int n = 0; n <= 5; ++n)
        tracker.far.SendAt(Ms(2000 + 3000 * n), n == 0 ? Report(1, 0, "A1=5") : Report(0, n, "S=1"));
    tracker.far.SendAt(Ms(18'000), Report(2, 6, "D4=1"));
    Start(tracker.far);

    EXPECT_EQ(settings::BackupThread(page), 1);

    EXPECT_EQ(tracker.far.ReceivedText(), kRequests);
    EXPECT_EQ(Positions(), (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6, 7}));
}

TEST_F(BackupTest, FirstReportWithoutItsMarkerEndsAtOnce) {
    PutProfile(kOldProfile);
    tracker.listing = Report(1, 1, "A1=5") + Report(0, 1, "B=1") + Report(2, 2, "C=1");
    Start(tracker.far);

    EXPECT_EQ(settings::BackupThread(page), 0);

    EXPECT_EQ(page.Boxes(), std::vector<std::string>{"Timeout!!"});
    EXPECT_LT(TimeOfEnd(), 1.5);
    EXPECT_TRUE(Positions().empty());
    EXPECT_EQ(Profile(), kOldProfile);
}

TEST_F(BackupTest, PortThatCannotBeOpenedIsReportedAfterTheWait) {
    PutProfile(kOldProfile);
    tracker.far.AbsentBetween(0, kForever);
    Start(tracker.far);

    EXPECT_EQ(settings::BackupThread(page), 0);

    EXPECT_EQ(page.Boxes(), std::vector<std::string>{"Couldn't open serial port!!"});
    EXPECT_EQ(BoxFlags(), std::vector<unsigned>{17});
    EXPECT_EQ(page.Outcomes(), std::vector<int>{session::kCancel});
    EXPECT_NEAR(TimeOfEnd(), 1.0, 0.01);
    EXPECT_EQ(Profile(), kOldProfile);
}

// A port that goes away (a hang-up, a pulled adapter) ends the step at once, blaming the port.
TEST_F(BackupTest, PortThatGoesAwayEndsTheStepAtOnce) {
    PutProfile(kOldProfile);
    tracker.far.SendAt(Ms(1500), Report(1, 0, "A1=5"));
    tracker.far.AbsentBetween(Ms(2000), Ms(4000));
    Start(tracker.far);

    EXPECT_EQ(settings::BackupThread(page), 0);

    EXPECT_EQ(page.Boxes(), std::vector<std::string>{"Couldn't open serial port!!"});
    EXPECT_LT(TimeOfEnd(), 2.5);
    const auto boxes = page.EventsOf(Kind::Box);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].cause.find("пропал"), std::string::npos) << boxes[0].cause;
    EXPECT_EQ(Profile(), kOldProfile);
}

// Lines that are no acceptable report are passed over; the listing goes on with the expected number.
TEST_F(BackupTest, LinesThatAreNoExpectedReportAreIgnored) {
    const std::string fields510 = std::string(511 - Report(0, 2, "").size(), 'L');  // report of 510 + LF
    const std::string fields511 = fields510 + "L";
    ASSERT_EQ(Report(0, 2, fields510).size(), 511u);
    tracker.listing = "$GPRMC,noise*00!\r\n"                       // no "FRs"
                      + Report(1, 0, "A1=5") +                     //
                      "FRs,FennicTekQK-715,0,1,NoCR=1*00!\n" +     // no CR before the LF
                      Report(7, 0, "1,0,0") +                      // a status line of another kind
                      Report(0, 2, fields511) +                    // too long: dropped
                      Report(1, 0, "A1=5") +                       // first report again
                      Report(0, 1, "B=1") + Report(0, 1, "B=1") +  // repeated
                      Report(0, 2, fields510) +                    // longest line that is kept
                      "FRs,FennicTekQK-715,0,3,Paus";              // the rest comes after a pause
    tracker.far.SendAt(Ms(2000), "ed=1*00!\r\n" + Report(0, 3, "C=1") + Report(2, 4, "E=1"));
    Start(tracker.far);

    EXPECT_EQ(settings::BackupThread(page), 1);

    EXPECT_EQ(Profile(), kMark + Utf16Le("FRS,FennicTekQK-715,1,0,A1=5*QQ!\r\n"
                                         "FRS,FennicTekQK-715,0,1,B=1*QQ!\r\n"
                                         "FRS,FennicTekQK-715,0,2," +
                                         fields510 +
                                         "*QQ!\r\n"
                                         "FRS,FennicTekQK-715,0,3,C=1*QQ!\r\n"
                                         "FRS,FennicTekQK-715,2,4,E=1*QQ!\r\n"));
    EXPECT_EQ(Positions(), (std::vector<std::int64_t>{1, 2, 3, 4, 5}));
}

// A report lost on the way makes the next one come out of turn: the listing is asked for again, and neither
// the later report nor a value that looks like an end marker is taken for the one awaited.
TEST_F(BackupTest, ReportOutOfTurnIsALostReportAndTheListingIsAskedAgain) {
    tracker.firstListing = Report(1, 0, "A1=5") + Report(0, 1, "B=1") + Report(0, 3, "TMR=1,2,2,0") +
                           Report(0, 4, "X=0,2,2,") + Report(2, 5, "E=1");
    tracker.listing = Report(1, 0, "A1=5") + Report(0, 1, "B=1") + Report(0, 2, "C=1") +
                      Report(0, 3, "TMR=1,2,2,0") + Report(0, 4, "X=0,2,2,") + Report(2, 5, "E=1");
    Start(tracker.far);

    EXPECT_EQ(settings::BackupThread(page), 1);

    EXPECT_EQ(tracker.requests, 2);
    EXPECT_EQ(Profile(), kMark + Utf16Le("FRS,FennicTekQK-715,1,0,A1=5*QQ!\r\n"
                                         "FRS,FennicTekQK-715,0,1,B=1*QQ!\r\n"
                                         "FRS,FennicTekQK-715,0,2,C=1*QQ!\r\n"
                                         "FRS,FennicTekQK-715,0,3,TMR=1,2,2,0*QQ!\r\n"
                                         "FRS,FennicTekQK-715,0,4,X=0,2,2,*QQ!\r\n"
                                         "FRS,FennicTekQK-715,2,5,E=1*QQ!\r\n"));
}

// No counter wraps: listings of 256 reports and more are taken whole.
class BackupLongListingTest : public BackupTest, public ::testing::WithParamInterface<int> {};

TEST_P(BackupLongListingTest, LongListingIsTakenWhole) {
    const int settingReports = GetParam();
    tracker.listing = Listing(settingReports);
    Start(tracker.far);

    EXPECT_EQ(settings::BackupThread(page), 1);

    EXPECT_EQ(page.Outcomes(), std::vector<int>{session::kOk});
    // Same length: "FRs," -> "FRS,", checksum -> "QQ".
    EXPECT_EQ(Profile().size(), 2 + 2 * Listing(settingReports).size());
    const auto positions = Positions();
    ASSERT_EQ(positions.size(), static_cast<std::size_t>(settingReports) + 2);
    EXPECT_EQ(positions.back(), settingReports + 2);
}

INSTANTIATE_TEST_SUITE_P(SettingReports, BackupLongListingTest, ::testing::Values(254, 255, 300));

// A listing that never gets its end report is no complete listing, however many reports came.
class BackupCutShortTest : public BackupTest, public ::testing::WithParamInterface<int> {};

TEST_P(BackupCutShortTest, LimitWithoutEndReportKeepsThePreviousProfile) {
    PutProfile(kOldProfile);
    tracker.listing = Listing(GetParam(), /*withEnd=*/false);
    Start(tracker.far);

    EXPECT_EQ(settings::BackupThread(page), 0);

    EXPECT_EQ(settings::g_lineCount, GetParam() + 1);
    EXPECT_EQ(page.Boxes(), std::vector<std::string>{"Timeout!!"});
    EXPECT_GT(TimeOfEnd(), 121.0);
    EXPECT_EQ(Profile(), kOldProfile);
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"back.pro"});
}

INSTANTIATE_TEST_SUITE_P(SettingReports, BackupCutShortTest, ::testing::Values(253, 254));

// A write that fails half-way through the new profile leaves the old one as it was, and no stray file.
TEST_F(BackupTest, FailedWriteKeepsThePreviousProfile) {
    PutProfile(kOldProfile);
    tracker.listing = Listing(250);
    Start(tracker.far);

    // Files may grow to 8 KiB only; the new profile needs about 20 KiB.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction before {};
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &before), 0);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    small.rlim_cur = 8 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);

    const int result = settings::BackupThread(page);

    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::sigaction(SIGXFSZ, &before, nullptr);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(page.Boxes(), std::vector<std::string>{"Couldn't write profile!!"});
    EXPECT_EQ(BoxFlags(), std::vector<unsigned>{17});
    EXPECT_EQ(page.Outcomes(), std::vector<int>{session::kCancel});
    EXPECT_EQ(Profile(), kOldProfile);
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"back.pro"});
}

// A link planted in the profile's place is replaced, never written through.
TEST_F(BackupTest, PlantedLinkIsReplacedNotFollowed) {
    PutProfile("");
    std::filesystem::remove(profilePath);
    const std::string target = state.Write("elsewhere", "keep me");
    std::filesystem::create_symlink(target, profilePath);
    tracker.listing = Listing(1);
    Start(tracker.far);

    EXPECT_EQ(settings::BackupThread(page), 1);

    EXPECT_EQ(state.Read("elsewhere"), "keep me");
    EXPECT_FALSE(std::filesystem::is_symlink(profilePath));
    EXPECT_EQ(Profile().substr(0, 2), kMark);
}

TEST_F(BackupTest, UnusableFolderIsReportedBeforeTheTrackerIsTouched) {
    state.Write("qk950-tool", "a file where the folder belongs");
    tracker.listing = Listing(1);
    Start(tracker.far);

    EXPECT_EQ(settings::BackupThread(page), 0);

    EXPECT_EQ(page.Boxes(), std::vector<std::string>{"Couldn't write profile!!"});
    EXPECT_EQ(page.Outcomes(), std::vector<int>{session::kCancel});
    EXPECT_EQ(Stats().opens, 0);
}

}  // namespace
