// The firmware upload step (page 107): sends the firmware image to the tracker's bootloader and moves the
// page's progress bar per KiB.
#pragma once

#include <cstdint>

#include "session/page_link.h"

namespace ymodem {

// The firmware file's size in bytes, measured by InitUploadPage (0 when it cannot be opened). UI thread only.
extern std::uint64_t g_uploadSize;
// The bar's next position. UI thread only.
extern std::int32_t g_uploadStep;

// Called by the page's initialisation on the UI thread, before the worker starts: measures the firmware file.
void InitUploadPage();

// The page's worker: kOk when the file was sent; "Couldn't write flash!!" and kCancel otherwise.
int UploadThread(session::PageLink& page);

// The page's handling of the upload progress message, on the UI thread: sets the bar's range on the first
// message of a transfer and its position on every message, through `page`.
void HandleUploadProgress(session::PageLink& page, std::uint32_t chunk);

}  // namespace ymodem
