// The settings backup step (page 105): captures the tracker's settings listing and keeps it as the settings
// profile, ready to be replayed after the upgrade.
#pragma once

#include "session/page_link.h"

namespace settings {

// The page's worker: IDOK once the profile is written; an error box and IDCANCEL otherwise.
int BackupThread(session::PageLink& page);

}  // namespace settings
