// The settings restore step against the simulated tracker: it waits until the tracker listens, sends the
// profile one line per second, and ends as restored only when the tracker's own listing holds every line.
#include "settings/restore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "device/restart.h"
#include "platform/serial_device.h"
#include "platform/serial_forwarding.h"
#include "settings/line_count.h"
#include "sim/tracker_model.h"
#include "step_fixture.h"

namespace {

using namespace settings_test;
using sim::Ms;

const std::string kLine1 = "FRS,FennicTekQK-715,1,0,A1=7*QQ!\r\n";
const std::string kLine2 = "FRS,FennicTekQK-715,0,1,B2=11,C3=1*QQ!\r\n";
const std::string kLine3 = "FRS,FennicTekQK-715,2,2,D4=0*QQ!\r\n";

std::vector<std::string> WithoutLineEnds(std::vector<std::string> lines) {
    // Erases from just past the last character that is neither CR nor LF, so "ab\r\n" becomes
    // "ab"; a string made only of line ends gives npos + 1 = 0 and is emptied.
    for (std::string& l : lines) l.erase(l.find_last_not_of("\r\n") + 1);
    return lines;
}

// Gathers the cause text of every message box the page recorded, in the order they were shown.
std::vector<std::string> Causes(const testing_support::RecordingPage& page) {
    std::vector<std::string> out;
    for (const auto& e : page.EventsOf(testing_support::PageEvent::Kind::Box)) out.push_back(e.cause);
    return out;
}

class RestoreTest : public SettingsStepTest {
protected:
    sim::TrackerConfig config;  // A1=5, B2=10,C3=0, D4=1 until the restore
};

// The three-line profile in UTF-16 with its mark: each line should reach the tracker a second
// apart, and the step should end as restored with no message box.
TEST_F(RestoreTest, ProfileGoesOutOneLinePerSecondAndIsVerified) {
    PutProfile(kMark + Utf16Le(kLine1 + kLine2 + kLine3));
    sim::TrackerModel tracker(config);
    Start(tracker);

    EXPECT_EQ(settings::RestoreThread(page), 1);

    EXPECT_EQ(page.Outcomes(), std::vector<int>{session::kOk});
    EXPECT_TRUE(page.Boxes().empty());
    // The tracker records lines without their CR LF, so the expected lines are stripped the same
    // way.
    EXPECT_EQ(tracker.summary().restoreLines, WithoutLineEnds({kLine1, kLine2, kLine3}));
    EXPECT_EQ(tracker.SettingsNow(), WithoutLineEnds({kLine1, kLine2, kLine3}));
    const auto& times = tracker.summary().restoreLineTimes;
    ASSERT_EQ(times.size(), 3u);
    // The one-second pacing is measured between the tracker's arrival times on the simulated
    // clock, within 10 ms.
    EXPECT_NEAR(Seconds(times[1] - times[0]), 1.0, 0.01);
    EXPECT_NEAR(Seconds(times[2] - times[1]), 1.0, 0.01);
    // For three lines, the progress range's high end is 2, while the reported positions run from 1
    // to 3.
    EXPECT_EQ(page.EventsOf(Kind::Range).at(0).high, 2);
    EXPECT_EQ(Positions(), (std::vector<std::int64_t>{1, 2, 3}));
    // All three lines are found in the tracker's own listing.
    EXPECT_EQ(settings::LastRestore().verified, 3u);
    // The profile stays for a later restore.
    EXPECT_EQ(Profile(), kMark + Utf16Le(kLine1 + kLine2 + kLine3));
}

// The restart page's key, then a tracker that takes seconds to start: nothing is sent before it answers.
class SlowRestartTest : public RestoreTest, public ::testing::WithParamInterface<int> {};

// The restart step leaves the tracker in its bootloader for the parameter's number of
// milliseconds, and the restore that follows must still get all three lines adopted.
TEST_P(SlowRestartTest, NothingIsSentBeforeTheTrackerAnswers) {
    PutProfile(kMark + Utf16Le(kLine1 + kLine2 + kLine3));
    config.startInBootloader = true;
    config.restartDelay = Ms(static_cast<std::uint64_t>(GetParam()));
    sim::TrackerModel tracker(config);
    Start(tracker);

    ASSERT_EQ(device::RestartThread(page), 1);
    EXPECT_EQ(settings::RestoreThread(page), 1);

    EXPECT_EQ(tracker.summary().restoreLinesAdopted, 3);
    EXPECT_EQ(tracker.SettingsNow(), WithoutLineEnds({kLine1, kLine2, kLine3}));
    // One kOk outcome for each of the two steps.
    EXPECT_EQ(page.Outcomes(), (std::vector<int>{session::kOk, session::kOk}));
}

// Restart delays in milliseconds, from just over a second up to half a minute.
INSTANTIATE_TEST_SUITE_P(RestartDelays, SlowRestartTest, ::testing::Values(1200, 2500, 5000, 30000));

// A tracker that never answers: the step gives up with "Timeout!!" and kCancel, sends no setting
// line, and ends about 41 s into the simulated clock.
TEST_F(RestoreTest, DeadTrackerGetsNothingAndIsReported) {
    PutProfile(kMark + Utf16Le(kLine1 + kLine2 + kLine3));
    config.faults.silent = true;
    sim::TrackerModel tracker(config);
    Start(tracker);

    EXPECT_EQ(settings::RestoreThread(page), 0);

    EXPECT_EQ(page.Boxes(), std::vector<std::string>{"Timeout!!"});
    EXPECT_EQ(page.Outcomes(), std::vector<int>{session::kCancel});
    EXPECT_TRUE(tracker.summary().restoreLines.empty());
    EXPECT_NEAR(TimeOfEnd(), 41.0, 0.5);
}

// A setting the tracker does not take is sent again, a bounded number of times, and then reported.
TEST_F(RestoreTest, SettingTheTrackerLacksIsAnErrorNotARestore) {
    // Its setting name is absent from the tracker's fields, so the tracker does not take this
    // line.
    const std::string unknown = "FRS,FennicTekQK-715,0,5,NEW=1*QQ!\r\n";
    PutProfile(kMark + Utf16Le(kLine1 + kLine2 + unknown + kLine3));
    sim::TrackerModel tracker(config);
    Start(tracker);

    EXPECT_EQ(settings::RestoreThread(page), 0);

    EXPECT_EQ(page.Boxes(), std::vector<std::string>{"Couldn't write data!!"});
    // The last cause names the refused line; the stream prints the whole cause when it does not.
    EXPECT_NE(Causes(page).back().find("0,5,NEW=1"), std::string::npos) << Causes(page).back();
    EXPECT_EQ(page.Outcomes(), std::vector<int>{session::kCancel});
    const auto& sent = tracker.summary().restoreLines;
    // The refused line is sent three times before the step gives up.
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "FRS,FennicTekQK-715,0,5,NEW=1*QQ!"), 3);
    // Only the three lines the tracker knows are verified, so the count is 3, not 4.
    EXPECT_EQ(settings::LastRestore().verified, 3u);
}

// A profile with no byte-order mark is read as 8-bit text and restored just like the UTF-16 one.
TEST_F(RestoreTest, EightBitProfileLinesGoOutAsTextModeReadsThem) {
    PutProfile(kLine1 + kLine2 + kLine3);
    sim::TrackerModel tracker(config);
    Start(tracker);

    EXPECT_EQ(settings::RestoreThread(page), 1);

    EXPECT_EQ(tracker.SettingsNow(), WithoutLineEnds({kLine1, kLine2, kLine3}));
}

// A profile that cannot be read, or is no profile, ends the step before the port is opened.
class RestoreUnreadableTest : public RestoreTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(RestoreUnreadableTest, ReportsCouldNotOpenProfile) {
    const std::string kind = GetParam();
    // Writing an empty profile first creates the profile folder; every kind other than the three
    // content kinds then removes the file, so "missing" ends with no file at all.
    PutProfile("");
    if (kind == "markOnly") PutProfile(kMark);
    if (kind == "notesFile") PutProfile("milk\nbread\n");
    if (kind != "empty" && kind != "markOnly" && kind != "notesFile") std::filesystem::remove(profilePath);
    if (kind == "link") {
        // A link to a valid profile elsewhere still counts as unreadable.
        std::filesystem::create_symlink(state.Write("elsewhere", kMark + Utf16Le(kLine1)), profilePath);
    } else if (kind == "folder") {
        std::filesystem::create_directory(profilePath);
    } else if (kind == "unusableStateFolder") {
        // The folder is empty once the profile is removed, so it can be removed and replaced by a
        // plain file of the same name.
        std::filesystem::remove(state.Path("qk950-tool"));
        state.Write("qk950-tool", "a file where the folder belongs");
    }
    sim::TrackerModel tracker(config);
    Start(tracker);

    EXPECT_EQ(settings::RestoreThread(page), 0);

    EXPECT_EQ(page.Boxes(), std::vector<std::string>{"Couldn't open profile!!"});
    // This failure uses box flags 16, while the port failure further down uses 17.
    EXPECT_EQ(BoxFlags(), std::vector<unsigned>{16});
    EXPECT_EQ(page.Outcomes(), std::vector<int>{session::kCancel});
    // The serial port is never opened.
    EXPECT_EQ(Stats().opens, 0);
}

INSTANTIATE_TEST_SUITE_P(Profiles, RestoreUnreadableTest,
                         ::testing::Values("missing", "link", "folder", "unusableStateFolder", "empty",
                                           "markOnly", "notesFile"));

TEST_F(RestoreTest, PortThatCannotBeOpenedSendsNothing) {
    PutProfile(kMark + Utf16Le(kLine1));
    // kForever keeps the port absent for the whole run.
    config.faults.absentAtStart = kForever;
    sim::TrackerModel tracker(config);
    Start(tracker);

    EXPECT_EQ(settings::RestoreThread(page), 0);

    EXPECT_EQ(page.Boxes(), std::vector<std::string>{"Couldn't open serial port!!"});
    EXPECT_EQ(BoxFlags(), std::vector<unsigned>{17});
    // Nothing at all reaches the tracker, not even a command.
    EXPECT_TRUE(tracker.summary().commands.empty());
}

// The send buffer's longest line, 1023 bytes with its CR LF, goes out whole. (The tracker's report of such a
// setting is longer than a listing line may be, so it cannot be verified; that is not looked at here.)
TEST_F(RestoreTest, LongestLineGoesOutWhole) {
    const std::string head = "FRS,FennicTekQK-715,0,1,L=", tail = "*QQ!\r\n";
    // The head is 26 bytes and the tail 6, so 1023 - 26 - 6 = 991 'x' characters make the whole
    // line exactly 1023 bytes.
    const std::string longest = head + std::string(1023 - head.size() - tail.size(), 'x') + tail;
    PutProfile(kMark + Utf16Le(kLine1 + longest + kLine3));
    sim::TrackerModel tracker(config);
    Start(tracker);

    // The result is not checked, because this long line cannot be verified.
    settings::RestoreThread(page);

    // The second recorded line is the long one, whole except for its CR LF.
    EXPECT_EQ(tracker.summary().restoreLines.at(1), WithoutLineEnds({longest})[0]);
}

// Counted in full: no counter wraps at 256 lines.
TEST_F(RestoreTest, ThreeHundredLinesAreSentCountedAndVerified) {
    // 298 generated fields match the X1..X298 lines, so with the first and last lines there are
    // 300 lines to send.
    config.settingFields = sim::GenerateSettingFields(298);
    std::string profile = kMark + Utf16Le("FRS,FennicTekQK-715,1,0,A1=5*QQ!\r\n");
    for (int n = 1; n <= 298; ++n)
        profile +=
            Utf16Le("FRS,FennicTekQK-715,0," + std::to_string(n) + ",X" + std::to_string(n) + "=1*QQ!\r\n");
    profile += Utf16Le("FRS,FennicTekQK-715,2,299,D4=1*QQ!\r\n");
    PutProfile(profile);
    sim::TrackerModel tracker(config);
    Start(tracker);

    EXPECT_EQ(settings::RestoreThread(page), 1);

    EXPECT_EQ(tracker.summary().restoreLinesAdopted, 300);
    const auto positions = Positions();
    ASSERT_EQ(positions.size(), 300u);
    // The 256th position is 256, not 0.
    EXPECT_EQ(positions[255], 256);
    EXPECT_EQ(positions.back(), 300);
    // The shared line count also holds all 300 lines.
    EXPECT_EQ(settings::g_lineCount, 300u);
    EXPECT_EQ(settings::LastRestore().verified, 300u);
}

// A port that takes only part of a setting line (a write time-out): the line is not restored, and the page
// never ends as if it were.
class ShortWrites final : public platform::SerialBackend {
public:
    // Wraps another backend; only the devices it opens are changed.
    explicit ShortWrites(platform::SerialBackend& inner) : inner_(inner) {}
    std::unique_ptr<platform::SerialDevice> Open(const std::string& path,
                                                 platform::SerialError* error) override {
        // On failure, the inner backend's null device and its error go back unchanged.
        auto device = inner_.Open(path, error);
        if (!device) return device;
        return std::make_unique<Device>(std::move(device));
    }

private:
    class Device final : public platform::ForwardingSerialDevice {
    public:
        using ForwardingSerialDevice::ForwardingSerialDevice;
        // Only writes that start with the prefix are cut. kLine1 and kLine3 carry other numbers
        // after it and pass whole. If kLine2's 40 bytes come in one call, only 20 are passed on.
        // The inner device's short count is returned, so the caller sees a write time-out.
        long Write(const void* data, std::size_t count) override {
            const std::string_view text(static_cast<const char*>(data), count);
            const bool setting = text.starts_with("FRS,FennicTekQK-715,0,");
            return Inner().Write(data, setting ? count / 2 : count);
        }
    };
    // A reference to the backend. It must outlive every device this wrapper opens.
    platform::SerialBackend& inner_;
};

TEST_F(RestoreTest, LineCutShortByAWriteTimeOutIsNotRestored) {
    PutProfile(kMark + Utf16Le(kLine1 + kLine2 + kLine3));
    sim::TrackerModel tracker(config);
    Start(tracker);
    // Installed after Start, wrapping the world's backend, so only the restore's port sees the
    // short writes.
    ShortWrites shortWrites(world());
    platform::InstallSerialBackend(&shortWrites);

    EXPECT_EQ(settings::RestoreThread(page), 0);
    // The world's backend is put back before any ASSERT can return early, so the installed backend
    // never refers to shortWrites after it is destroyed.
    platform::InstallSerialBackend(&world());

    EXPECT_NE(page.Outcomes(), std::vector<int>{session::kOk});
    ASSERT_FALSE(page.Boxes().empty());
    EXPECT_EQ(page.Boxes().back(), "Couldn't write data!!");
    // The first cause names the cut line, the second of the profile.
    EXPECT_NE(Causes(page).front().find("строка 2 профиля"), std::string::npos) << Causes(page).front();
}

}  // namespace
