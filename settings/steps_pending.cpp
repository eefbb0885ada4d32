// Placeholders until the settings steps are built: each page ends at once with IDOK.
#include "settings/backup.h"
#include "settings/restore.h"

namespace settings {

int BackupThread(platform::PageLink& page) {
    page.EndPage(platform::IDOK);
    return 1;
}
int RestoreThread(platform::PageLink& page) {
    page.EndPage(platform::IDOK);
    return 1;
}

}  // namespace settings
