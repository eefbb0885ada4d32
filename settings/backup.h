// The settings backup step (page 105): captures the tracker's settings listing and keeps it as the settings
// profile, ready to be replayed after the upgrade.
#pragma once

#include <string>

#include "session/page_link.h"
#include "settings/profile_store.h"

namespace settings {

// The page's worker: kOk once the profile is written; an error box and kCancel otherwise.
int BackupThread(session::PageLink& page);

// What the last completed backup did: the profile it wrote and what became of the one it replaced. Written
// by the worker before its page outcome; read by the front end after the page has ended.
struct BackupRecord {
    std::string profile;
    ReplacedProfile replaced;
};
BackupRecord LastBackup();

}  // namespace settings
