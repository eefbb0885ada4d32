// The wizard's sequence of pages and the rules every front end shares: which pages run in which upgrade mode,
// which worker a page starts, how a page outcome is handled, and how the process ends on a confirmed close.
// Nothing here touches a window, so the windows, the console and the tests run the same sequence.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "session/page_link.h"
#include "session/session.h"

namespace app {

// The run's shared state belongs to the session, where every step reaches it; the wizard's code uses it by
// its short names.
using session::g_firmwarePath;
using session::g_selectedPort;
using session::g_upgradeMode;
using session::kFirmwareOnly;
using session::kKeepSettings;
using session::kRestoreSettings;
using session::UpgradeMode;

// The pages, by the number of their layout.
enum PageId : int {
    kOptionPage = 100,
    kConnectPage = 103,  // exists, but is part of no sequence
    kFilePage = 104,
    kBackupPage = 105,
    kBootloaderPage = 106,
    kUploadPage = 107,
    kRestartPage = 108,
    kRestorePage = 109,
    kFinishPage = 110,
};

// The pages that follow the option page in `mode` (empty for a mode the option page never sets).
std::span<const int> PagesForMode(std::int32_t mode);

// How many of the mode's pages do the work (they start a worker): the M of "step N of M".
int WorkingPageCount(std::int32_t mode);

// What a front end does to run one page modally; it returns when the page has ended, however it ended.
class PageRunner {
public:
    virtual ~PageRunner() = default;
    virtual void RunPage(int pageId) = 0;
    // The run cannot go on, and no page after the option page has run: `why` says what to do.
    virtual void Refuse(const std::string& why) = 0;
    // True when the run is to stop after the page that just ended (a failure the technician turned away
    // from); the pages left are not run.
    virtual bool RunStopped() const { return false; }
};

// The main window's Next: the option page, then the pages of the mode it left in g_upgradeMode, then a
// 100 ms pause. A run ends early by ending the process, or when the runner says it stopped.
//
// A mode that uses the settings profile holds it for the whole run, from before the backup to after the
// restore; when another run holds it, the run is refused (Refuse) before any page touches the tracker.
void RunWizardSequence(PageRunner& runner);

// Whether a mode backs up or restores the settings profile.
bool UsesSettingsProfile(std::int32_t mode);

// The option page's OK: the radios are read in their order on the page (controls 1007, 1008, 1009) and each
// checked one sets its mode, so the last checked one wins; with none checked the mode stays as it was.
std::int32_t ModeFromRadios(bool keepSettingsChecked, bool firmwareOnlyChecked, bool restoreSettingsChecked,
                            std::int32_t current);

// The worker a working page starts, or nullptr for a page without one.
using PageWorker = int (*)(session::PageLink&);
PageWorker WorkerForPage(int pageId);
// The part of a working page's initialisation that runs on the UI thread before its worker starts.
void PrepareWorkerPage(int pageId);

// The texts of the close question (the question's English is "Close firmware upgrade tool?").
inline constexpr const char* kCloseQuestion = "Закрыть программу обновления прошивки?";
inline constexpr const char* kCloseCaption = "Warning!";

// How a page reacts to its outcome. kOk: the page ends (returns true). kCancel: confirm-and-exit; when the
// technician agrees, `exitProcess` ends the process; when not, the page stays open (returns false) and the
// worker that sent the outcome goes on.
struct OutcomeHooks {
    std::function<bool()> confirmClose;
    std::function<void()> exitProcess;
};
bool HandlePageOutcome(int outcome, const OutcomeHooks& hooks);

// Ends the process at once with `code`: standard output and error are flushed, then the process goes without
// running static destructors, which would race a worker that may still be in the middle of a transfer.
[[noreturn]] void ExitProcessNow(int code);

}  // namespace app
