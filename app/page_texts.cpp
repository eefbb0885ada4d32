/*
 * Picks the built-in text a wizard page shows when it opens, and what closing would leave
 * unfinished, both keyed by the wizard's page ids. Only the finish page depends on state: PageText
 * reads g_upgradeMode when called, then goes through FinishText and FinishLineFor.
 * TranslatableTexts gathers the texts a language catalog may replace.
 */
#include "app/page_texts.h"

#include "app/wizard.h"
#include "session/session.h"

namespace app::texts {

namespace {

// Used only for the four working pages that StopConsequence names; every other page shows nothing
// under the close question.
constexpr std::string_view kStopBackup =
    "Настройки ещё не сохранены. Если закрыть программу сейчас, трекер не изменится.";
constexpr std::string_view kStopBootloader =
    "Если закрыть программу сейчас, трекер может остаться ждать в своём загрузчике.";
constexpr std::string_view kStopUpload =
    "Если закрыть программу сейчас, прошивка будет загружена не полностью: трекер будет ждать в своём "
    "загрузчике.";
constexpr std::string_view kStopRestore =
    "Если закрыть программу сейчас, настройки будут восстановлены не полностью.";

}  // namespace

std::string_view PageText(int pageId) {
    switch (pageId) {
        case kOptionPage:
            return kChooseOption;
        case kConnectPage:
            return kConnect;
        case kFilePage:
            return kChooseFile;
        case kBackupPage:
            return kBackup;
        case kBootloaderPage:
            return kBootloader;
        case kUploadPage:
            return kUpload;
        case kRestartPage:
            return kRestart;
        case kRestorePage:
            return kRestore;
        case kFinishPage:
            // Read at call time, so the finish text follows the mode chosen during the run.
            return FinishText(g_upgradeMode);
        default:
            // Unknown page ids get an empty text.
            return {};
    }
}

std::string_view StopConsequence(int pageId) {
    switch (pageId) {
        case kBackupPage:
            return kStopBackup;
        case kBootloaderPage:
            return kStopBootloader;
        case kUploadPage:
            return kStopUpload;
        case kRestorePage:
            return kStopRestore;
        default:
            return {};
    }
}

FinishLine FinishLineFor(std::int32_t mode) {
    switch (mode) {
        case kFirmwareOnly:
            return FinishLine::FirmwareOnly;
        case kRestoreSettings:
            return FinishLine::SettingsRestored;
        default:
            // Any other mode, including an unknown value, takes the general line.
            return FinishLine::General;
    }
}

std::string_view FinishText(std::int32_t mode) {
    // FirmwareOnly and General both yield the firmware-loaded text; only SettingsRestored gives
    // the other one.
    return FinishLineFor(mode) == FinishLine::SettingsRestored ? kSettingsRestored : kFirmwareLoaded;
}

std::vector<std::string_view> TranslatableTexts() {
    // kMainTitle, kDeviceLabel, kHiddenOk and the close-question and step texts are not in this
    // list.
    return {kPageCaption,
            kAboutMenu,
            kMainIntro,
            kPortLabel,
            kNext,
            kCancel,
            kChooseOption,
            kOptionKeepSettings,
            kOptionFirmwareOnly,
            kOptionRestoreSettings,
            kConnect,
            kConnectNext,
            kChooseFile,
            kBrowse,
            kBackup,
            kBootloader,
            kUpload,
            kRestart,
            kRestore,
            kFirmwareLoaded,
            kSettingsRestored,
            kExit};
}

}  // namespace app::texts
