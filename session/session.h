// What the steps of one run share: the upgrade mode, the chosen port and the firmware image. Plain globals:
// the sequence runs one page at a time and a page's worker is the only other thread, so only one thread uses
// them at any moment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace session {

enum UpgradeMode : std::int32_t {
    kKeepSettings = 0,     // upload firmware keeping the settings
    kFirmwareOnly = 1,     // upload firmware; the settings may change
    kRestoreSettings = 2,  // restore the settings without updating the firmware
};

// Written by the UI thread (main window start-up, option page OK); read by the sequence and the finish page.
extern std::int32_t g_upgradeMode;

// The chosen port, e.g. u"/dev/ttyUSB0" or u"ttyUSB0". Written by the UI thread before the sequence starts;
// read by the workers (device line, transfer).
extern std::u16string g_selectedPort;

// The firmware image's full path. Written by the UI thread on the file page; read by the upload page and its
// worker.
extern std::u16string g_firmwarePath;

}  // namespace session
