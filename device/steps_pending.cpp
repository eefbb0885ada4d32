// Placeholders until the bootloader entry and restart steps are built: each page ends at once with IDOK.
#include "device/bootloader_entry.h"
#include "device/restart.h"

namespace device {

int EnterBootloader() { return 1; }
int BootloaderEntryThread(platform::PageLink& page) {
    page.EndPage(platform::IDOK);
    return 1;
}
int RestartDevice() { return 1; }
int RestartThread(platform::PageLink& page) {
    page.EndPage(platform::IDOK);
    return 1;
}

}  // namespace device
