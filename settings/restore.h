// The settings restore step (page 109): replays the settings profile to the tracker, one line per second.
#pragma once

#include "session/page_link.h"

namespace settings {

// The page's worker: IDOK once every line was sent; an error box and IDCANCEL otherwise.
int RestoreThread(session::PageLink& page);

}  // namespace settings
