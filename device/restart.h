// The device restart step (page 108): sends the bootloader the restart key and waits until the port can be
// opened again.
#pragma once

#include "session/page_link.h"

namespace device {

// 1 when the restart key was written, 0 otherwise. Leaves the device line closed.
int RestartDevice();

// The page's worker: kOk once the port is back; "Timeout!!" and kCancel when a stage runs out of time.
int RestartThread(session::PageLink& page);

}  // namespace device
