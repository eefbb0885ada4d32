// The names of the windows' dialogs and controls in res/pages.xrc, one set per dialog. The names are the
// resources' own, and the same name may stand for different controls on different dialogs ("ID_1010" is the
// main window's port list and a finish text; "ID_1008" its Next button, the file page's Browse and an
// option).
#pragma once

namespace app::gui::ids {

namespace main_window {
inline constexpr const char* kDialog = "IDD_102";
inline constexpr const char* kIntro = "ID_INTRO";
inline constexpr const char* kPortList = "ID_1010";
inline constexpr const char* kNextButton = "ID_1008";
}  // namespace main_window

namespace option_page {
inline constexpr const char* kDialog = "IDD_100";
inline constexpr const char* kKeepSettingsRadio = "ID_1007";
inline constexpr const char* kFirmwareOnlyRadio = "ID_1008";
inline constexpr const char* kRestoreSettingsRadio = "ID_1009";
}  // namespace option_page

namespace connect_page {
inline constexpr const char* kDialog = "IDD_103";
}  // namespace connect_page

namespace file_page {
inline constexpr const char* kDialog = "IDD_104";
inline constexpr const char* kPathEdit = "ID_1003";
inline constexpr const char* kBrowseButton = "ID_1008";
}  // namespace file_page

// The pages whose worker talks to the tracker; each has the progress bar.
namespace worker_page {
inline constexpr const char* kBackupDialog = "IDD_105";
inline constexpr const char* kBootloaderDialog = "IDD_106";
inline constexpr const char* kUploadDialog = "IDD_107";
inline constexpr const char* kRestartDialog = "IDD_108";
inline constexpr const char* kRestoreDialog = "IDD_109";
inline constexpr const char* kProgressBar = "ID_1006";
// Under the bar: the step, the figures, and what the page waits for when nothing comes back.
inline constexpr const char* kStatusText = "ID_STATUS";
}  // namespace worker_page

namespace finish_page {
inline constexpr const char* kDialog = "IDD_110";
inline constexpr const char* kGeneralText = "ID_FINISH_DEFAULT";
inline constexpr const char* kFirmwareLoadedText = "ID_1009";
inline constexpr const char* kSettingsRestoredText = "ID_1010";
inline constexpr const char* kSummaryText = "ID_SUMMARY";
}  // namespace finish_page

}  // namespace app::gui::ids
