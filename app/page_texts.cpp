#include "app/page_texts.h"

#include "app/wizard.h"
#include "session/session.h"

namespace app::texts {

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
            return FinishText(g_upgradeMode);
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
            return FinishLine::General;
    }
}

std::string_view FinishText(std::int32_t mode) {
    return FinishLineFor(mode) == FinishLine::SettingsRestored ? kSettingsRestored : kFirmwareLoaded;
}

std::vector<std::string_view> TranslatableTexts() {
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
