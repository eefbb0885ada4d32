// The bootloader entry step (page 106): switches the tracker from its application firmware into its
// bootloader and brings the bootloader to wait for a firmware image, within 40 seconds.
#pragma once

#include <string_view>

#include "session/page_link.h"

namespace device {

// 1 when the bootloader answered in time, 0 when the 40-second limit passed first. Leaves the device line
// closed.
int EnterBootloader();

// The page's worker: kOk on success; "Timeout!!" and kCancel on failure. Returns 1 or 0 (nobody reads it).
int BootloaderEntryThread(session::PageLink& page);

// Whether one read's bytes hold the bootloader's ready answer: "abort", case-sensitive, searched only up to
// the first zero byte (what the tracker prints after a zero is not text to us).
bool HoldsBootloaderReady(std::string_view answer);

}  // namespace device
