// The settings restore step (page 109): replays the settings profile to the tracker, one line per second.
#pragma once

#include <cstddef>

#include "session/page_link.h"

namespace settings {

// The page's worker: waits until the tracker's application firmware answers, sends every line, then reads
// the tracker's listing back and sends again what it lacks. kOk once the listing holds every line; an error
// box and kCancel otherwise.
int RestoreThread(session::PageLink& page);

// What the last restore found: the profile's lines and how many of them the tracker's listing held when it
// was last read. Written by the worker before its page outcome; read by the front end after the page ended.
struct RestoreRecord {
    std::size_t lines = 0;
    std::size_t verified = 0;
};
RestoreRecord LastRestore();

}  // namespace settings
