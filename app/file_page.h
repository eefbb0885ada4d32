// The firmware file page's state and its Browse rule, apart from the dialog that shows it.
#pragma once

#include <optional>
#include <string>

namespace app {

struct FilePageState {
    std::u16string editText;   // the read-only edit 1003
    bool nextEnabled = false;  // the "Дальше" button
};

// After the file dialog closed: a chosen file becomes the firmware path and shows in the edit, and Next is
// enabled. A cancelled dialog leaves everything as it was, so the edit always shows the path that will be
// sent.
void ApplyBrowseResult(const std::optional<std::u16string>& chosen, FilePageState& page,
                       std::u16string& firmwarePath);

// The file dialog's title and filter.
inline constexpr const char* kFirmwareDialogTitle = "Open a firmware file for QK715";
inline constexpr const char* kFirmwareDialogFilter = "Файлы прошивки (*.dfu)|*.dfu|Все файлы (*.*)|*.*";
// Asked when the chosen file is plainly something else (%2, e.g. "картинка PNG"); %1 is its path.
inline constexpr const char* kNotFirmwareQuestion =
    "%1 — %2, а не образ прошивки.\n\nВсё равно отправить его на трекер?";

}  // namespace app
