// The backup and restore steps against the simulated tracker: its listings and their faults, and a backup
// replayed by the restore.
#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "platform/text.h"
#include "settings/backup.h"
#include "settings/restore.h"
#include "sim/tracker_model.h"
#include "step_fixture.h"

namespace {

using namespace settings_test;

const std::string kOldProfile = kMark + Utf16Le("FRS,FennicTekQK-715,2,1,OLD=1*QQ!\r\n");

struct FaultCase {
    const char* name;
    std::function<void(sim::TrackerConfig&)> configure;
    bool captured;
    double minSeconds;  // when the page ends
    double maxSeconds;
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class BackupModelTest : public SettingsStepTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(BackupModelTest, ListingIsCapturedOrThePreviousProfileStays) {
    PutProfile(kOldProfile);
    sim::TrackerConfig config;
    GetParam().configure(config);
    sim::TrackerModel tracker(config);
    Start(tracker);

    EXPECT_EQ(settings::BackupThread(page), GetParam().captured ? 1 : 0);

    if (GetParam().captured) {
        EXPECT_EQ(page.Outcomes(), std::vector<int>{session::kOk});
        EXPECT_EQ(Profile(), kMark + Utf16Le("FRS,FennicTekQK-715,1,0,A1=5*QQ!\r\n"
                                             "FRS,FennicTekQK-715,0,1,B2=10,C3=0*QQ!\r\n"
                                             "FRS,FennicTekQK-715,2,2,D4=1*QQ!\r\n"));
    } else {
        EXPECT_EQ(page.Boxes(), std::vector<std::string>{"Timeout!!"});
        EXPECT_EQ(page.Outcomes(), std::vector<int>{session::kCancel});
        EXPECT_EQ(Profile(), kOldProfile);
    }
    EXPECT_GE(TimeOfEnd(), GetParam().minSeconds);
    EXPECT_LE(TimeOfEnd(), GetParam().maxSeconds);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, BackupModelTest,
    ::testing::Values(
        FaultCase{"WellBehaved", [](sim::TrackerConfig&) {}, true, 1.1, 1.5},
        FaultCase{"RepeatedReportAndNoise",
                  [](sim::TrackerConfig& c) {
                      c.faults.repeatReport = 1;
                      c.faults.noiseBetweenReports = true;
                  },
                  true, 1.1, 1.5},
        FaultCase{"Silent", [](sim::TrackerConfig& c) { c.faults.silent = true; }, false, 121.1, 121.4},
        FaultCase{"TextWithoutReports", [](sim::TrackerConfig& c) { c.faults.textWithoutReports = true; },
                  false, 121.1, 121.4},
        FaultCase{"FirstReportWithoutMarker",
                  [](sim::TrackerConfig& c) { c.faults.firstReportWithoutMarker = true; }, false, 1.1, 1.5},
        // The broken report is lost; the next one is out of turn, so the listing is asked for again.
        FaultCase{"PauseInsideAReport", [](sim::TrackerConfig& c) { c.faults.pauseInsideReport = 1; }, true,
                  1.1, 1.8},
        // A status line of another kind between reports is no part of the listing.
        FaultCase{"UnsolicitedStatusLine", [](sim::TrackerConfig& c) { c.faults.unsolicitedAfterReport = 0; },
                  true, 1.1, 1.5},
        // 253 setting reports bring the counter to 254, but a listing without its end report is not whole.
        FaultCase{"NoEndReportAfter253Settings",
                  [](sim::TrackerConfig& c) {
                      c.settingFields = sim::GenerateSettingFields(253);
                      c.faults.noEndReport = true;
                  },
                  false, 121.1, 121.4}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BackupModelTest, TextWithoutReportsIsAnsweredWithResends) {
    sim::TrackerConfig config;
    config.faults.textWithoutReports = true;
    sim::TrackerModel tracker(config);
    Start(tracker);

    settings::BackupThread(page);

    int listRequests = 0;
    for (const std::string& c : tracker.summary().commands) listRequests += c == "FRC,FennicTekQK-715,L0*5C!";
    EXPECT_GE(listRequests, 10);
    EXPECT_LE(listRequests, 13);
}

// What the backup captured is what the restore gives back, line for line, one second apart.
TEST_F(BackupModelTest, RestoreReplaysTheBackup) {
    sim::TrackerConfig config;
    config.identity = "FennicTekQK-999";  // another identity field still gives our own token
    config.settingFields = sim::GenerateSettingFields(20);
    config.faults.noiseBetweenReports = true;
    sim::TrackerModel tracker(config);
    Start(tracker);

    ASSERT_EQ(settings::BackupThread(page), 1);
    ASSERT_EQ(settings::RestoreThread(page), 1);

    std::vector<std::string> expected = {"FRS,FennicTekQK-715,1,0," + config.firstFields + "*QQ!"};
    for (std::size_t n = 0; n < config.settingFields.size(); ++n)
        expected.push_back("FRS,FennicTekQK-715,0," + std::to_string(n + 1) + "," + config.settingFields[n] +
                           "*QQ!");
    expected.push_back("FRS,FennicTekQK-715,2,21," + config.endFields + "*QQ!");
    EXPECT_EQ(tracker.summary().restoreLines, expected);
    const auto& times = tracker.summary().restoreLineTimes;
    for (std::size_t i = 1; i < times.size(); ++i) EXPECT_NEAR(Seconds(times[i] - times[i - 1]), 1.0, 0.01);
    EXPECT_EQ(page.Outcomes(), (std::vector<int>{session::kOk, session::kOk}));
}

// Setting bytes go to the profile and back to the tracker unchanged, whatever the locale: Cyrillic in the
// tracker's code page reads as Cyrillic in back.pro, and every byte value a report can carry comes back.
class SettingBytesTest : public SettingsStepTest, public ::testing::WithParamInterface<const char*> {
protected:
    void TearDown() override {
        std::setlocale(LC_ALL, "C");
        SettingsStepTest::TearDown();
    }
};

TEST_P(SettingBytesTest, EveryByteValueComesBackToTheTracker) {
    if (std::setlocale(LC_ALL, GetParam()) == nullptr) GTEST_SKIP() << "no locale " << GetParam();
    std::string everyByte = "ALL=";
    for (int b = 0x01; b <= 0xFF; ++b) {
        if (b != '\n') everyByte += static_cast<char>(b);  // a line feed would end the report
    }
    sim::TrackerConfig config;
    config.settingFields = {"SMS=\xCF\xF0\xE8\xE2\xE5\xF2", everyByte};
    sim::TrackerModel tracker(config);
    Start(tracker);

    ASSERT_EQ(settings::BackupThread(page), 1);
    const std::string bytes = Profile();
    std::u16string text;
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
        text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                      (static_cast<unsigned char>(bytes[i + 1]) << 8));
    }
    const std::string readable = platform::Utf8(text);
    EXPECT_NE(readable.find("FRS,FennicTekQK-715,0,1,SMS=Привет*QQ!\r\n"), std::string::npos) << readable;
    ASSERT_EQ(settings::RestoreThread(page), 1);

    ASSERT_EQ(tracker.summary().restoreLines.size(), 4u);
    EXPECT_EQ(tracker.summary().restoreLines[1], "FRS,FennicTekQK-715,0,1,SMS=\xCF\xF0\xE8\xE2\xE5\xF2*QQ!");
    EXPECT_EQ(tracker.summary().restoreLines[2], "FRS,FennicTekQK-715,0,2," + everyByte + "*QQ!");
    EXPECT_EQ(page.Outcomes(), (std::vector<int>{session::kOk, session::kOk}));
}

INSTANTIATE_TEST_SUITE_P(Locales, SettingBytesTest, ::testing::Values("C", "C.UTF-8"), [](const auto& info) {
    return std::string(info.param[0] == 'C' && info.param[1] == '\0' ? "C" : "Utf8");
});

}  // namespace
