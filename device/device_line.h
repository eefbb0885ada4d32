// The device line: the one serial connection to the tracker that the text-command steps (bootloader entry,
// restart, settings backup and restore) share. Each step opens it for itself and closes it before it ends;
// the firmware transfer opens the same port through a handle of its own while the device line is closed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/serial_device.h"
#include "session/page_link.h"

namespace device {

using DeviceHandle = std::unique_ptr<platform::SerialDevice>;

// The open line, or empty when closed (at start-up, between steps, at the end of every step). Only the worker
// of the open page stores into it or closes it; the UI thread never touches it.
extern DeviceHandle g_hDeviceLine;

inline constexpr std::uint32_t kDeviceLineBaud = 115200;
inline constexpr std::uint32_t kDeviceLineReadTimeoutMs = 100;
inline constexpr std::uint32_t kDeviceLineWriteTimeoutMs = 100;
// Between failed opens of a port that is not there yet (a tracker rebooting into its bootloader, an adapter
// re-enumerating): short beside every limit and every pace of the tracker, long beside an open that fails.
inline constexpr std::uint32_t kPortRetryPauseMs = 5;

// Opens the selected port (session::g_selectedPort) exclusively, sets the tracker's line settings and empties
// both queues. Returns the open handle, or an empty one when the port cannot be opened; it does not store
// into g_hDeviceLine: the caller does. Bytes the tracker sent before the open are discarded.
DeviceHandle OpenDeviceLine();

// Why the last OpenDeviceLine of any thread failed, for messages.
platform::SerialError LastDeviceLineError();

// Cause lines for error boxes, in the installed language (platform/words.h): why the selected port could not
// be opened (the OS error and what to do), and what to check when `what` (e.g. no settings listing within the
// step's limit) happened on it.
std::string PortCause();
std::string NoAnswerCause(const std::string& what);

// Closes g_hDeviceLine and leaves it empty; closing a closed line does nothing.
void CloseDeviceLine();

// A step's failure while the line may be open: closes it, then shows the error box with its cause and ends
// the page with kCancel. Returns 0, the worker's result for a failure.
int CloseLineAndFail(session::PageLink& page, std::u16string_view text, unsigned flags,
                     const std::string& cause);

// A read of `count` bytes on an open line: returns at once with what is queued (up to `count`); with nothing
// queued, as soon as the first byte arrives, or after 100 ms with 0 and no error. -1 on a failure.
inline long ReadDeviceLine(void* buffer, std::size_t count) { return g_hDeviceLine->Read(buffer, count); }

}  // namespace device
