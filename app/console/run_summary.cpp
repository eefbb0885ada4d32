/*
 * Keeps the record of a run and turns it into the closing summary. RecordPageEnd fills the record
 * as each page finishes, CloseRecord marks where and how the run stopped, and SummaryLines reads
 * the record into translated lines. The figures come first. For an unfinished run, the tracker's
 * probable state and the advice follow, with the command to type in the terminal or the option to
 * choose in the main window. TerminalTexts lists these texts for the catalogs.
 */
#include "app/console/run_summary.h"

#include <cstdio>

#include "app/console/progress_line.h"
#include "app/page_texts.h"
#include "app/wizard.h"
#include "platform/files.h"
#include "platform/text.h"
#include "session/session.h"
#include "settings/restore.h"
#include "ymodem/upload_step.h"

namespace app::console {

namespace {

// Page names.
constexpr std::string_view kNameBackup = "Сохранение настроек";
constexpr std::string_view kNameBootloader = "Запуск загрузчика";
constexpr std::string_view kNameUpload = "Загрузка прошивки";
constexpr std::string_view kNameRestart = "Перезапуск трекера";
constexpr std::string_view kNameLookForTracker = "Поиск трекера";
constexpr std::string_view kNameRestore = "Восстановление настроек";

// What was done.
constexpr std::string_view kSummary = "Итог:";
// %1 is the image's name, %2 its size, %3 the upload time and %4 the average rate.
constexpr std::string_view kImageDone = "Прошивка: %1, %2, отправлена за %3 (%4/с)";
// The image's fingerprint, so that a support call can name the exact file.
constexpr std::string_view kImageDigest = "Файл прошивки: SHA-256 %1";
// %1 is a line count and %2 the profile path.
constexpr std::string_view kSettingsSaved = "Настройки: сохранено строк: %1, в %2";
constexpr std::string_view kSettingsRestored = "Настройки: восстановлено строк: %1, из %2";
constexpr std::string_view kSettingsVerified = "Настройки: проверено на трекере: %1 из %2";
constexpr std::string_view kTotalTime = "Общее время: %1";
constexpr std::string_view kSupportLog = "Журнал для поддержки: %1";
constexpr std::string_view kFailedAt = "Не завершено: ошибка на шаге «%1».";
constexpr std::string_view kCancelledAt = "Не завершено: отменено на шаге «%1».";

// The tracker's probable state.
constexpr std::string_view kStateUnchanged = "Трекер не изменён.";
constexpr std::string_view kStateOldFirmware =
    "Трекер, вероятно, работает на прежней прошивке или ждёт в своём загрузчике.";
constexpr std::string_view kStateInBootloader =
    "Прошивка загружена не полностью: трекер ждёт в своём загрузчике.";
constexpr std::string_view kStateNewFirmware = "Новая прошивка загружена; трекер, вероятно, перезапускается.";
constexpr std::string_view kStateSettingsPartly = "Настройки восстановлены не полностью.";
constexpr std::string_view kStateFirmwareArrived =
    "Прошивка загружена полностью (загрузчик подтвердил приём); трекер ждёт в своём загрузчике.";
constexpr std::string_view kStateCancelledByBootloader =
    "Загрузчик трекера отменил передачу после %1 из %2: прошивка загружена не полностью, трекер ждёт в своём "
    "загрузчике.";

// How to go on. Each is what works against a tracker in the state above.
constexpr std::string_view kAdviceSameAgain =
    "Что делать: проверьте кабель, питание и порт и запустите ту же команду снова.";
constexpr std::string_view kAdviceFirmwareOnly = "Что делать: запустите снова с --mode firmware-only.";
constexpr std::string_view kAdviceThenRestore =
    "Настройки сохранены в %1: после этого запустите --mode restore-settings.";
constexpr std::string_view kAdviceRestore =
    "Что делать: настройки сохранены в %1: запустите --mode restore-settings.";
constexpr std::string_view kAdviceNoProfile =
    "Что делать: профиля настроек %1 нет или он не читается; его создаёт запуск с --mode keep-settings.";
constexpr std::string_view kAdviceDiskFull =
    "Что делать: профиль %1 не записан: освободите место на диске (или укажите другой файл с --profile) и "
    "запустите ту же команду снова.";
constexpr std::string_view kAdviceProfileUnfit =
    "Что делать: профиль %1 не годится для восстановления (причина указана выше): исправьте его или укажите "
    "его датированную копию с --profile.";
// The same advice in the windows, where an option of the main window stands for a mode.
constexpr std::string_view kWindowsSameAgain =
    "Что делать: проверьте кабель, питание и порт и начните снова из главного окна.";
constexpr std::string_view kWindowsChoose = "Что делать: начните снова из главного окна и выберите «%1»";
constexpr std::string_view kWindowsThenRestore = "Настройки сохранены в %1: после этого выберите «%2»";
constexpr std::string_view kWindowsRestore =
    "Что делать: настройки сохранены в %1: начните снова и выберите «%2»";
constexpr std::string_view kWindowsNoProfile =
    "Что делать: профиля настроек %1 нет или он не читается; его создаёт опция «%2»";
constexpr std::string_view kAdvicePowerCycle =
    "Что делать: отключите и снова подайте питание трекера; прошивка уже загружена.";
constexpr std::string_view kAdviceCheckImage =
    "Что делать: проверьте, что образ — прошивка для этого трекера, и запустите снова с --mode "
    "firmware-only.";

// Compared exactly with the last error box's text to choose the advice after a failed restore or
// backup.
constexpr std::string_view kBoxProfileUnreadable = "Couldn't open profile!!";
constexpr std::string_view kBoxProfileNotWritten = "Couldn't write profile!!";

// Any value other than the first two gives restore-settings.
std::string_view ModeName(std::int32_t mode) {
    return mode == kKeepSettings   ? "keep-settings"
           : mode == kFirmwareOnly ? "firmware-only"
                                   : "restore-settings";
}

// The same mapping, to the main window's option texts.
std::string_view OptionText(std::int32_t mode) {
    return mode == kKeepSettings   ? texts::kOptionKeepSettings
           : mode == kFirmwareOnly ? texts::kOptionFirmwareOnly
                                   : texts::kOptionRestoreSettings;
}

// An argument as the shell takes it back: quoted when it holds anything but plain path characters.
std::string Quoted(const std::string& arg) {
    // Plain means not empty and made only of letters, digits and the listed path characters, so an
    // empty argument is always quoted.
    const bool plain = !arg.empty() && arg.find_first_not_of(
                                           "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                           "0123456789/\\._:-+=,@~") == std::string::npos;
    if (plain) return arg;
#ifdef _WIN32
    return "\"" + arg + "\"";
#else
    std::string out = "'";
    // A single quote closes the string, adds an escaped quote and reopens it, so it's becomes
    // 'it'\''s'.
    for (char c : arg) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
#endif
}

}  // namespace

// Rebuilds the command for a mode from what the run was given, with PORT and FILE standing in for
// missing values. For example, COM3 and restore-settings with no named profile give "qk950-tool
// --port COM3 --mode restore-settings".
std::string CommandFor(const RunRecord& r, std::int32_t mode) {
    std::string command = "qk950-tool --port " + Quoted(r.port.empty() ? "PORT" : r.port) + " --mode ";
    command += ModeName(mode);
    if (mode != kRestoreSettings)
        command += " --firmware " + Quoted(r.firmware.empty() ? "FILE" : r.firmware);
    // The profile is repeated only when it was named with --profile and the mode uses it.
    if (mode != kFirmwareOnly && r.profileNamed) command += " --profile " + Quoted(r.profilePath);
    return command;
}

std::string_view PageName(int pageId, bool beforeUpload) {
    switch (pageId) {
        case kBackupPage:
            return kNameBackup;
        case kBootloaderPage:
            return kNameBootloader;
        case kUploadPage:
            return kNameUpload;
        case kRestartPage:
            // Before any upload, the restart page is named as the search for the tracker.
            return beforeUpload ? kNameLookForTracker : kNameRestart;
        case kRestorePage:
            return kNameRestore;
        // Pages not listed get an empty name.
        default:
            return {};
    }
}

// Returns -1 when the path is not a regular file or cannot be opened, and otherwise the number of
// lines.
int CountProfileLines(const std::string& path) {
    // A folder or a device in the profile's place is no profile.
    if (platform::Examine(path).kind != platform::PathInfo::Kind::File) return -1;
    std::FILE* in = platform::OpenStream(path, "rb");
    if (in == nullptr) return -1;
    std::string bytes;
    char buffer[8192];
    for (std::size_t n = 0; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) bytes.append(buffer, n);
    std::fclose(in);
    int lines = 0;
    // Counts UTF-16LE newlines: a '\n' byte followed by '\0' at an even offset. A trailing odd
    // byte is ignored.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        if (bytes[i] == '\n' && bytes[i + 1] == '\0') ++lines;
    }
    return lines;
}

// Called as each page ends; any page other than these three leaves the record as it is.
void RecordPageEnd(RunRecord& r, int pageId, double seconds, int linesDone) {
    if (pageId == kUploadPage) {
        r.uploaded = true;
        const std::u16string& path = session::g_firmwarePath;
        // The shown name is what follows the last path separator, or the whole path when there is
        // none.
        const std::size_t cut = path.find_last_of(platform::Utf16(platform::kPathSeparators));
        r.imageName =
            platform::ShownPath(std::u16string_view(path).substr(cut == std::u16string::npos ? 0 : cut + 1));
        r.imageSize = ymodem::g_uploadSize;
        r.uploadSeconds = seconds;
    } else if (pageId == kBackupPage) {
        // Counted from the file the backup wrote, not from the page's own count.
        r.linesSaved = CountProfileLines(r.profilePath);
    } else if (pageId == kRestorePage) {
        r.linesRestored = linesDone;
        const settings::RestoreRecord restored = settings::LastRestore();
        r.linesVerified = static_cast<int>(restored.verified);
        r.linesToVerify = static_cast<int>(restored.lines);
    }
}

void CloseRecord(RunRecord& r, RunRecord::End end, int stoppedPage, double totalSeconds) {
    r.end = end;
    r.stoppedPage = stoppedPage;
    r.totalSeconds = totalSeconds;
    // Only an unfinished restore reads the profile again, to tell a missing profile from a partial
    // restore.
    if (end != RunRecord::End::Finished && stoppedPage == kRestorePage) {
        r.profileReadable = CountProfileLines(r.profilePath) >= 0;
        // A restore that read the tracker's listing back says how much of the profile it found there.
        const settings::RestoreRecord restored = settings::LastRestore();
        // The counts are replaced only when the restore got as far as reading lines, so earlier
        // figures stay otherwise.
        if (restored.lines > 0) {
            r.linesVerified = static_cast<int>(restored.verified);
            r.linesToVerify = static_cast<int>(restored.lines);
        }
    }
}

std::vector<std::string> SummaryLines(const RunRecord& r, const Translate& tr) {
    std::vector<std::string> lines;
    lines.push_back(tr(kSummary));
    if (r.uploaded) {
        // The rate is 0 when no upload time was recorded, so there is no division by zero.
        const double rate = r.uploadSeconds > 0 ? static_cast<double>(r.imageSize) / r.uploadSeconds : 0;
        lines.push_back("  " + Fill(tr(kImageDone), {r.imageName, Size(static_cast<double>(r.imageSize)),
                                                     Duration(r.uploadSeconds), Size(rate)}));
    }
    // Only the first 12 characters of the digest are shown.
    if (!r.imageSha256.empty()) lines.push_back("  " + Fill(tr(kImageDigest), {r.imageSha256.substr(0, 12)}));
    if (r.linesSaved >= 0)
        lines.push_back("  " + Fill(tr(kSettingsSaved), {std::to_string(r.linesSaved), r.profilePath}));
    if (r.linesRestored >= 0)
        lines.push_back("  " + Fill(tr(kSettingsRestored), {std::to_string(r.linesRestored), r.profilePath}));
    // Shown only when there was something to verify.
    if (r.linesVerified >= 0 && r.linesToVerify > 0) {
        lines.push_back("  " + Fill(tr(kSettingsVerified),
                                    {std::to_string(r.linesVerified), std::to_string(r.linesToVerify)}));
    }
    lines.push_back("  " + Fill(tr(kTotalTime), {Duration(r.totalSeconds)}));
    if (!r.logPath.empty()) lines.push_back("  " + Fill(tr(kSupportLog), {r.logPath}));
    // A finished run ends with the figures; the lines below explain an unfinished one.
    if (r.end == RunRecord::End::Finished) return lines;

    // A run that stopped on the restart page before uploading gets the name for the tracker
    // search.
    const std::string page(tr(PageName(r.stoppedPage, !r.uploaded)));
    lines.push_back(Fill(tr(r.end == RunRecord::End::Failed ? kFailedAt : kCancelledAt), {page}));
    // Settings count as kept when a backup recorded a line count, which needs a readable profile,
    // or when the run only restores.
    const bool settingsKept = r.linesSaved >= 0 || r.mode == kRestoreSettings;
    const std::string restoreOption = tr(OptionText(kRestoreSettings));
    // Each advice, then, in the terminal, the command that does it.
    auto sameAgain = [&] {
        lines.push_back(tr(r.windows ? kWindowsSameAgain : kAdviceSameAgain));
        if (!r.windows) lines.push_back("    " + CommandFor(r, r.mode));
    };
    auto firmwareOnly = [&] {
        lines.push_back(r.windows ? Fill(tr(kWindowsChoose), {tr(OptionText(kFirmwareOnly))})
                                  : tr(kAdviceFirmwareOnly));
        if (!r.windows) lines.push_back("    " + CommandFor(r, kFirmwareOnly));
    };
    auto restore = [&](std::string_view terminalText, std::string_view windowsText) {
        lines.push_back(r.windows ? Fill(tr(windowsText), {r.profilePath, restoreOption})
                                  : Fill(tr(terminalText), {r.profilePath}));
        if (!r.windows) lines.push_back("    " + CommandFor(r, kRestoreSettings));
    };
    // Each case states the tracker's probable state for the page where the run stopped, then the
    // advice that works from that state.
    switch (r.stoppedPage) {
        case kUploadPage:
            // As the bootloader last confirmed it: a close answered after the last block was taken finds
            // the image whole.
            if (r.upload == RunRecord::Upload::Whole) {
                lines.push_back(tr(kStateFirmwareArrived));
                lines.push_back(tr(kAdvicePowerCycle));
            } else if (r.upload == RunRecord::Upload::CancelledByBootloader) {
                lines.push_back(
                    Fill(tr(kStateCancelledByBootloader), {Size(static_cast<double>(r.uploadConfirmed)),
                                                           Size(static_cast<double>(r.uploadTotal))}));
                lines.push_back(tr(kAdviceCheckImage));
            } else {
                lines.push_back(tr(kStateInBootloader));
                firmwareOnly();
            }
            // After an interrupted keep-settings upload with saved settings, the restore advice
            // follows the firmware advice.
            if (r.mode == kKeepSettings && settingsKept) restore(kAdviceThenRestore, kWindowsThenRestore);
            break;
        case kRestartPage:
            if (r.uploaded) {
                lines.push_back(tr(kStateNewFirmware));
                // The new firmware is in. A keep-settings run with a profile needs only the
                // restore; any other run needs a power cycle.
                if (r.mode == kKeepSettings && settingsKept)
                    restore(kAdviceRestore, kWindowsRestore);
                else
                    lines.push_back(tr(kAdvicePowerCycle));
            } else {
                lines.push_back(tr(kStateUnchanged));
                sameAgain();
            }
            break;
        case kBootloaderPage:
            lines.push_back(tr(kStateOldFirmware));
            sameAgain();
            break;
        case kRestorePage:
            // Checked first: with no readable profile, running the restore again would fail the
            // same way.
            if (!r.profileReadable) {
                lines.push_back(tr(kStateUnchanged));
                lines.push_back(
                    r.windows ? Fill(tr(kWindowsNoProfile), {r.profilePath, tr(OptionText(kKeepSettings))})
                              : Fill(tr(kAdviceNoProfile), {r.profilePath}));
            } else if (r.lastBox == kBoxProfileUnreadable) {
                // Running the same restore again would meet the same profile.
                lines.push_back(tr(kStateUnchanged));
                lines.push_back(Fill(tr(kAdviceProfileUnfit), {r.profilePath}));
            } else {
                lines.push_back(tr(kStateSettingsPartly));
                restore(kAdviceRestore, kWindowsRestore);
            }
            break;
        case kBackupPage:
            lines.push_back(tr(kStateUnchanged));
            // A profile that cannot be written is a matter of the disk, not of the cable.
            if (r.lastBox == kBoxProfileNotWritten)
                lines.push_back(Fill(tr(kAdviceDiskFull), {r.profilePath}));
            else
                sameAgain();
            break;
        default:  // any page before the tracker is touched
            lines.push_back(tr(kStateUnchanged));
            sameAgain();
            break;
    }
    return lines;
}

// Lists every text that SummaryLines and PageName may translate, for the catalogs, including
// kUnitLines and kTimeLeft used by the progress line.
std::vector<std::string_view> TerminalTexts() {
    std::vector<std::string_view> texts = {
        kNameBackup,       kNameBootloader,      kNameUpload,         kNameRestart,        kNameRestore,
        kSummary,          kImageDone,           kSettingsSaved,      kSettingsRestored,   kTotalTime,
        kFailedAt,         kCancelledAt,         kStateUnchanged,     kStateOldFirmware,   kStateInBootloader,
        kStateNewFirmware, kStateSettingsPartly, kAdviceSameAgain,    kAdviceFirmwareOnly, kAdviceThenRestore,
        kAdviceRestore,    kAdvicePowerCycle,    kAdviceNoProfile,    kUnitLines,          kTimeLeft,
        kSettingsVerified, kAdviceDiskFull,      kAdviceProfileUnfit, kImageDigest};
    // The same advice in the windows.
    texts.insert(texts.end(), {kWindowsSameAgain, kWindowsChoose, kWindowsThenRestore, kWindowsRestore,
                               kWindowsNoProfile});
    texts.push_back(kSupportLog);
    texts.push_back(kNameLookForTracker);
    // The upload's end as the bootloader confirmed it.
    texts.insert(texts.end(), {kStateFirmwareArrived, kStateCancelledByBootloader, kAdviceCheckImage});
    return texts;
}

}  // namespace app::console
