// The system's own text for a Win32 error number (Windows builds only).
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// UTF-8, without the trailing line end and full stop; "error N" when the system has no text for it.
std::string SystemMessage(std::uint32_t error);

}  // namespace platform
