/*
 * Holds the wizard's shared choices: upgrade mode, port and firmware file.
 */
#include "app/wizard_state.h"

namespace app {

// Starts at kKeepSettings until something assigns another mode.
std::int32_t g_upgradeMode = kKeepSettings;
std::u16string g_selectedPort;
std::u16string g_firmwarePath;

}  // namespace app
