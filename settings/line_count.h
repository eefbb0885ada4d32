// The state the settings steps share.
#pragma once

#include <cstdint>

namespace settings {

// Accepted reports in the backup, lines handled in the restore; each step sets it to 0 first. Eight bits,
// wrapping from 255 to 0. Written only by the worker of the open backup or restore page (never both at once).
extern std::uint8_t g_lineCount;

}  // namespace settings
