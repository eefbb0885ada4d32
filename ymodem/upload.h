// The firmware upload: the port opened and set for the bootloader, the checked image sent, and why the last
// one failed, in words for the error box.
#pragma once

#include <string>

#include "platform/serial_device.h"
#include "session/page_link.h"
#include "ymodem/firmware_file.h"
#include "ymodem/serial_port.h"
#include "ymodem/ymodem_tx.h"

namespace ymodem {

// Sends the file at session::g_firmwarePath over an open, configured port. 0 sent, 1 failed.
int SendFirmwareFile(SerialPort& port);

// Opens `portName` (a narrow name such as "ttyUSB0" or a path), sets it to 115200 8N1 and sends the firmware
// file; progress messages go to `window` (nullptr: none). 0 sent, 1 failed.
int UploadFirmware(session::PageLink* window, const std::string& portName);

// Why the last UploadFirmware failed, for the console: the result code (0 after success) and, when the port
// was the cause, the OS error.
struct UploadFailure {
    int code = 0;
    platform::SerialError port;
};
UploadFailure LastUploadFailure();

// The last failure as a cause line for the error box: the port's OS error, or what did not answer or went
// wrong, and what to check.
std::string UploadFailureCause();

}  // namespace ymodem
