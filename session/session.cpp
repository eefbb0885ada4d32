/*
 * Defines the run's shared state: keep-settings mode, empty port and path.
 */
#include "session/session.h"

namespace session {

std::int32_t g_upgradeMode = kKeepSettings;
std::u16string g_selectedPort;
std::u16string g_firmwarePath;

}  // namespace session
