/*
 * Copies a non-empty file chosen in the Browse dialog into the firmware path and the page's edit,
 * then enables Next.
 */
#include "app/file_page.h"

namespace app {

void ApplyBrowseResult(const std::optional<std::u16string>& chosen, FilePageState& page,
                       std::u16string& firmwarePath) {
    // An empty path is treated like a cancelled dialog, so nothing changes.
    if (!chosen || chosen->empty()) return;
    firmwarePath = *chosen;
    page.editText = *chosen;
    page.nextEnabled = true;
}

}  // namespace app
