// Reading the tracker's settings listing: the request pair, then the reports as they come, each taken only
// in its turn. The backup keeps what it reads; the restore reads it to know the tracker listens, and again
// to see that the tracker took what was sent.
#pragma once

#include <string>
#include <vector>

#include "platform/clock.h"
#include "session/page_link.h"

namespace settings {

struct ListingOptions {
    // The whole capture, from the first requests.
    platform::Tick limitMs = 0;
    // While no report has come, ask again this often (0: never; a tracker that is still starting misses
    // the first requests and says nothing).
    platform::Tick askWhileSilentMs = 0;
    // Counts the accepted reports on this page's bar (and in g_lineCount), or nothing.
    session::PageLink* progress = nullptr;
};

struct Listing {
    enum class End {
        Complete,          // the end report came in its turn
        Incomplete,        // the limit passed first (reports may have come)
        WrongFirstReport,  // the first report was not the listing's first
        PortLost,          // the port went away (a hang-up, an adapter pulled)
    };
    End end = End::Incomplete;
    bool anyReport = false;
    std::vector<std::u16string> lines;  // the restore lines of the accepted reports, in order
    std::string portError;              // for PortLost: the system's word
};

// Sends the request pair and reads the listing on the open device line. The line is closed when it ends.
Listing ReadListing(const ListingOptions& options);

// The cause line for a port that went away while the listing was read.
std::string PortLostCause(const std::string& osError);

// The request pair; a failed write is not looked at (a tracker that did not get it stays silent).
void SendListingRequests();

}  // namespace settings
