// The wizard's sequence and page rules, without a display.
#include "app/wizard.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/file_page.h"
#include "platform/clock.h"
#include "session/session.h"
#include "settings/profile_lock.h"
#include "settings/profile_store.h"
#include "sim/sim_world.h"
#include "tests/support/temp_folder.h"

namespace {

using namespace app;

// Stands in for the display: it logs each page id in the order run, repeats included, and holds
// the messages the sequence shows instead of running pages.
class RecordingRunner final : public PageRunner {
public:
    std::vector<int> pages;
    // What the option page leaves as the mode, as its OK would.
    std::int32_t optionChoice = kKeepSettings;
    std::vector<std::string> refusals;
    void RunPage(int pageId) override {
        pages.push_back(pageId);
        // Only the option page writes the mode, so everything after it in the sequence is chosen
        // by optionChoice, whatever g_upgradeMode held before.
        if (pageId == kOptionPage) g_upgradeMode = optionChoice;
    }
    void Refuse(const std::string& why) override { refusals.push_back(why); }
};

// The fixture installs the simulated world as the clock, so the wizard's pauses move simulated
// time and not real time. It also points XDG_STATE_HOME at a temporary folder, so the profile and
// its lock are kept there.
class WizardTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::InstallClock(&world);
        ::setenv("XDG_STATE_HOME", state.path().c_str(), 1);
    }
    void TearDown() override {
        // The clock is uninstalled before the world member is destroyed.
        platform::InstallClock(nullptr);
        ::unsetenv("XDG_STATE_HOME");
        // RunWizardSequence reads these globals, so they are reset here; otherwise one test's mode
        // or port would carry into the next.
        g_upgradeMode = kKeepSettings;
        g_selectedPort.clear();
    }
    // Writes the given bytes as back.pro in the tool's folder under the temporary state folder,
    // creating that folder first.
    void PutProfile(const std::string& eightBitLines) {
        std::filesystem::create_directories(state.Path("qk950-tool"));
        state.Write("qk950-tool/back.pro", eightBitLines);
    }
    sim::SimWorld world;
    testing_support::TempFolder state;
};

// Two runs on one profile would restore each other's settings: the second is refused before its first page
// touches the tracker, and told which port holds the profile.
TEST_F(WizardTest, AProfileInUseRefusesTheModesThatNeedItBeforeAnyPage) {
    std::string why;
    // Takes the lock for another port, as a second running copy would; why receives the error text
    // if the path or the lock fails.
    const auto held = settings::ProfileLock::Take(settings::ProfilePath(&why), "/dev/ttyUSB7", false, &why);
    ASSERT_TRUE(held) << why;
    // This port differs from the lock holder's, so the refusal can only pass its check by naming
    // /dev/ttyUSB7.
    g_selectedPort = u"/dev/ttyUSB0";
    // Firmware-only does not use the profile, so it runs its six pages, 100, 104, 106, 107, 108
    // and 110, despite the lock.
    for (const std::int32_t mode : {kKeepSettings, kRestoreSettings, kFirmwareOnly}) {
        RecordingRunner runner;
        runner.optionChoice = mode;
        RunWizardSequence(runner);
        if (mode == kFirmwareOnly) {
            EXPECT_TRUE(runner.refusals.empty());
            EXPECT_EQ(runner.pages.size(), 6u);
        } else {
            EXPECT_EQ(runner.pages, std::vector<int>{kOptionPage}) << "mode " << mode;
            ASSERT_EQ(runner.refusals.size(), 1u);
            EXPECT_NE(runner.refusals[0].find("/dev/ttyUSB7"), std::string::npos) << runner.refusals[0];
        }
    }
}

TEST_F(WizardTest, EachModeRunsItsPagesAfterTheOptionPageThenPauses) {
    struct Case {
        std::int32_t mode;
        std::vector<int> pages;
    };
    // Lists are compared exactly, order and repeats included: keep-settings runs page 108 twice.
    const std::vector<Case> cases = {
        {kKeepSettings, {100, 104, 108, 105, 106, 107, 108, 109, 110}},
        {kFirmwareOnly, {100, 104, 106, 107, 108, 110}},
        {kRestoreSettings, {100, 108, 109, 110}},
    };
    // The restore mode needs a profile line in the file, or it would be refused before page 108.
    PutProfile("FRS,FennicTekQK-715,1,0,A1=5*QQ!\r\n");
    for (const Case& c : cases) {
        RecordingRunner runner;
        runner.optionChoice = c.mode;
        const sim::Nanos before = world.Now();
        RunWizardSequence(runner);
        EXPECT_EQ(runner.pages, c.pages) << "mode " << c.mode;
        // Each run takes at least 100 ms of simulated time.
        EXPECT_GE(world.Now() - before, sim::Ms(100)) << "mode " << c.mode;
    }
}

// restore-settings with a file that is no profile (or none) is refused before the restart page sends its
// key: the tracker is not restarted for nothing.
TEST_F(WizardTest, RestoreWithoutAUsableProfileIsRefusedBeforeTheRestart) {
    // The empty case must come first: it skips PutProfile, so there is no file yet, while the
    // second case leaves one behind.
    for (const std::string& bytes : {std::string(), std::string("shopping list\n")}) {
        if (!bytes.empty()) PutProfile(bytes);
        RecordingRunner runner;
        runner.optionChoice = kRestoreSettings;
        RunWizardSequence(runner);
        EXPECT_EQ(runner.pages, std::vector<int>{kOptionPage});
        ASSERT_EQ(runner.refusals.size(), 1u);
        EXPECT_NE(runner.refusals[0].find("back.pro"), std::string::npos) << runner.refusals[0];
    }
}

TEST_F(WizardTest, TheModeTheOptionPageLeavesDecidesNotTheOneBefore) {
    // A mode left over from before the option page must be overwritten, not kept.
    g_upgradeMode = kRestoreSettings;  // from an earlier run or the main window's menu entry
    RecordingRunner runner;
    runner.optionChoice = kFirmwareOnly;
    RunWizardSequence(runner);
    EXPECT_EQ(runner.pages, (std::vector<int>{100, 104, 106, 107, 108, 110}));
}

TEST(WizardRules, AModeTheOptionPageNeverSetsRunsNoPages) {
    // Only 0, 1 and 2 are modes; any other value yields an empty page list.
    EXPECT_TRUE(PagesForMode(3).empty());
    EXPECT_TRUE(PagesForMode(-1).empty());
}

TEST(WizardRules, OptionPageRadiosLastCheckedWins) {
    struct Case {
        bool r1007, r1008, r1009;
        std::int32_t current, expected;
    };
    // Radios 1007, 1008 and 1009 give modes 0, 1 and 2, and the highest checked wins: {true,
    // false, true} from mode 1 gives 2.
    const Case cases[] = {
        {true, false, false, 2, 0},  {false, true, false, 0, 1}, {false, false, true, 0, 2},
        {true, true, false, 2, 1},   {true, false, true, 1, 2},  {true, true, true, 0, 2},
        {false, false, false, 1, 1},  // none checked: the mode stays
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ModeFromRadios(c.r1007, c.r1008, c.r1009, c.current), c.expected)
            << c.r1007 << c.r1008 << c.r1009 << " from " << c.current;
    }
}

TEST(WizardRules, WorkingPagesHaveWorkersAndTheOthersNone) {
    for (int page : {105, 106, 107, 108, 109}) EXPECT_NE(WorkerForPage(page), nullptr) << page;
    for (int page : {100, 103, 104, 110}) EXPECT_EQ(WorkerForPage(page), nullptr) << page;
}

TEST(PageOutcome, OkEndsThePageWithoutAsking) {
    int asked = 0, exited = 0;
    // The first lambda answers the confirmation question and counts it; the second stands in for
    // the exit.
    EXPECT_TRUE(HandlePageOutcome(session::kOk, {[&] { return ++asked, true; }, [&] { ++exited; }}));
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(exited, 0);
}

TEST(PageOutcome, CancelAsksAndEndsTheProcessOnlyWhenConfirmed) {
    for (bool confirm : {false, true}) {
        int asked = 0, exited = 0;
        const bool ends =
            HandlePageOutcome(session::kCancel, {[&] { return ++asked, confirm; }, [&] { ++exited; }});
        // Both cases return false, because this exit lambda only counts and returns instead of
        // ending the process.
        EXPECT_FALSE(ends) << "a declined close leaves the page open; a confirmed one never returns";
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(exited, confirm ? 1 : 0);
    }
}

// A confirmed close ends the process with the code asked for, at once, while another thread is still busy.
TEST(PageOutcomeDeathTest, ConfirmedCloseEndsTheProcessWithItsCode) {
    // The threadsafe style runs each death test in a freshly started process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The exit code comes from ExitProcessNow, called after the confirmation returns true.
    EXPECT_EXIT(HandlePageOutcome(session::kCancel, {[] { return true; }, [] { ExitProcessNow(0); }}),
                ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(ExitProcessNow(1), ::testing::ExitedWithCode(1), "");
}

// A cancelled browse (nullopt) leaves the path, the edit text and Next as they were.
TEST(FilePage, ACancelledSecondBrowseKeepsThePathTheEditAndNext) {
    FilePageState page;
    std::u16string firmwarePath;
    ApplyBrowseResult(u"/home/tech/fw/qk950_v2.dfu", page, firmwarePath);
    EXPECT_EQ(firmwarePath, u"/home/tech/fw/qk950_v2.dfu");
    EXPECT_EQ(page.editText, firmwarePath);
    EXPECT_TRUE(page.nextEnabled);

    ApplyBrowseResult(std::nullopt, page, firmwarePath);  // Browse again, then Cancel
    EXPECT_EQ(firmwarePath, u"/home/tech/fw/qk950_v2.dfu");
    EXPECT_EQ(page.editText, firmwarePath);
    EXPECT_TRUE(page.nextEnabled);

    ApplyBrowseResult(u"/home/tech/fw/other.dfu", page, firmwarePath);
    EXPECT_EQ(firmwarePath, u"/home/tech/fw/other.dfu");
    EXPECT_EQ(page.editText, firmwarePath);
}

TEST(FilePage, ACancelledFirstBrowseLeavesNextDisabled) {
    FilePageState page;
    // A path left from an earlier run neither fills the edit nor enables Next; only a chosen file
    // does.
    std::u16string firmwarePath = u"/from/an/earlier/run.dfu";
    ApplyBrowseResult(std::nullopt, page, firmwarePath);
    EXPECT_FALSE(page.nextEnabled);
    EXPECT_TRUE(page.editText.empty());
}

}  // namespace
