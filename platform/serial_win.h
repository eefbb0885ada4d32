// The Win32 side of the serial device that the Windows build's tests reach directly (Windows builds only).
#pragma once

#include <string>

#include "platform/serial_device.h"

namespace platform::win32 {

// Applies `settings` to an open COM port handle: rate and framing, then (with setControl) flow control, DTR
// and RTS and abort-on-error, then the time-outs. None when all went through, else the first failure.
SerialError ConfigureCommHandle(void* handle, const std::string& path, const LineSettings& settings);

}  // namespace platform::win32
