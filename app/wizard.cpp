/*
 * Maps each upgrade mode to a fixed sequence of pages, and each working page to its worker
 * function. RunWizardSequence runs the option page first, then takes the settings-profile lock for
 * the modes that use it, then runs the mode's pages in order until the runner reports a stop. The
 * outcome handling and the immediate exit are shared by every front end.
 */
#include "app/wizard.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>

#include "device/bootloader_entry.h"
#include "device/restart.h"
#include "platform/clock.h"
#include "platform/serial_device.h"
#include "platform/text.h"
#include "session/session.h"
#include "settings/backup.h"
#include "settings/profile_check.h"
#include "settings/profile_lock.h"
#include "settings/profile_store.h"
#include "settings/restore.h"
#include "ymodem/upload_step.h"

namespace app {

namespace {

// kRestartPage appears twice: once before the backup and once after the upload, ahead of the
// restore. Both copies count as working pages, so this mode has six.
constexpr std::array<int, 8> kKeepSettingsPages = {kFilePage,   kRestartPage, kBackupPage,  kBootloaderPage,
                                                   kUploadPage, kRestartPage, kRestorePage, kFinishPage};
constexpr std::array<int, 5> kFirmwareOnlyPages = {kFilePage, kBootloaderPage, kUploadPage, kRestartPage,
                                                   kFinishPage};
constexpr std::array<int, 3> kRestoreSettingsPages = {kRestartPage, kRestorePage, kFinishPage};

// Lets the port settle before the main window takes input again.
constexpr std::uint32_t kAfterSequencePauseMs = 100;

}  // namespace

std::span<const int> PagesForMode(std::int32_t mode) {
    switch (mode) {
        case kKeepSettings:
            return kKeepSettingsPages;
        case kFirmwareOnly:
            return kFirmwareOnlyPages;
        case kRestoreSettings:
            return kRestoreSettingsPages;
        // An unknown mode gets an empty span, so the sequence loop runs no page and
        // WorkingPageCount gives 0.
        default:
            return {};
    }
}

int WorkingPageCount(std::int32_t mode) {
    int count = 0;
    // Each listed page is counted, repeats included: keep-settings gives 6, firmware-only gives 3
    // (bootloader, upload, restart) and restore-settings gives 2.
    for (int page : PagesForMode(mode)) count += WorkerForPage(page) != nullptr ? 1 : 0;
    return count;
}

bool UsesSettingsProfile(std::int32_t mode) { return mode == kKeepSettings || mode == kRestoreSettings; }

void RunWizardSequence(PageRunner& runner) {
    runner.RunPage(kOptionPage);
    // The lock lives until this function returns, so it is held across every page and the closing
    // pause, and is released on every return path.
    std::unique_ptr<settings::ProfileLock> profileLock;
    if (UsesSettingsProfile(g_upgradeMode)) {
        std::string why;
        const std::string profile = settings::ProfilePath(&why);
        // With an empty profile path no lock is taken, and Refuse is given whatever ProfilePath
        // wrote into why.
        if (!profile.empty()) {
            profileLock = settings::ProfileLock::Take(profile, platform::ShownPath(g_selectedPort),
                                                      g_upgradeMode == kRestoreSettings, &why);
        }
        if (!profileLock) {
            runner.Refuse(why);
            return;
        }
        // Only a profile is sent to the tracker, and whole: refused here, before the restart page has
        // touched the tracker, rather than after it.
        if (g_upgradeMode == kRestoreSettings) {
            if (const std::string problem = settings::RestoreProfileProblem(profile); !problem.empty()) {
                runner.Refuse(problem);
                return;
            }
        }
    }
    for (int page : PagesForMode(g_upgradeMode)) {
        runner.RunPage(page);
        // The stop is checked only after a page has ended, so the page that failed still runs to
        // its end; only the pages after it are skipped.
        if (runner.RunStopped()) break;
    }
    // The pause also follows a stopped run, but not a Refuse, which returns before this point.
    platform::Sleep(kAfterSequencePauseMs);
}

std::int32_t ModeFromRadios(bool keepSettingsChecked, bool firmwareOnlyChecked, bool restoreSettingsChecked,
                            std::int32_t current) {
    // Later checks overwrite earlier ones: with keep and restore both checked the result is
    // kRestoreSettings, and with none checked `current` comes back unchanged.
    if (keepSettingsChecked) current = kKeepSettings;
    if (firmwareOnlyChecked) current = kFirmwareOnly;
    if (restoreSettingsChecked) current = kRestoreSettings;
    return current;
}

PageWorker WorkerForPage(int pageId) {
    switch (pageId) {
        case kBackupPage:
            return &settings::BackupThread;
        case kBootloaderPage:
            return &device::BootloaderEntryThread;
        case kUploadPage:
            return &ymodem::UploadThread;
        case kRestartPage:
            return &device::RestartThread;
        case kRestorePage:
            return &settings::RestoreThread;
        default:
            return nullptr;
    }
}

void PrepareWorkerPage(int pageId) {
    if (pageId == kUploadPage) ymodem::InitUploadPage();
}

bool HandlePageOutcome(int outcome, const OutcomeHooks& hooks) {
    if (outcome == session::kOk) return true;
    // confirmClose is asked only for kCancel; a hook that is not set counts as a decline. Any
    // outcome other than kOk returns false, which keeps the page open.
    if (outcome == session::kCancel && hooks.confirmClose && hooks.confirmClose()) {
        if (hooks.exitProcess) hooks.exitProcess();
    }
    return false;
}

void ExitProcessNow(int code) {
    // A worker may hold the port open right now; its destructor will not run.
    platform::ReleaseOpenLinesForExit();
    // _exit skips stdio buffer flushing and atexit handlers, so both streams are flushed by hand
    // first, or pending output would be lost.
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(code);
}

}  // namespace app
