// The state the settings steps share.
#pragma once

#include <cstdint>

namespace settings {

// Accepted reports in the backup, lines handled in the restore; each step sets it to 0 first. Wide enough
// for any listing a tracker can send (its report numbers are decimal, without a limit of their own).
// Written only by the worker of the open backup or restore page (never both at once).
extern std::uint32_t g_lineCount;

}  // namespace settings
