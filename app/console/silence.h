// What a working page says while nothing comes back from the tracker: what it waits for, how long it has
// waited, how often it has asked, and what to check. The terminal prints it as a line now and then; the
// windows show it under the bar.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/console/run_summary.h"
#include "platform/clock.h"

namespace app::console {

// A tracker that answers at all does so well within this; after it the technician is told.
inline constexpr platform::Tick kSilenceMs = 5000;
// The terminal says it again this often while the silence lasts, so the count of tries is seen to move
// without flooding a log.
inline constexpr platform::Tick kSilenceRepeatMs = 10000;

// The silence on one page, on the process clock.
class SilenceWatch {
public:
    // The page opens: the silence starts now and no try has been made.
    void Start();
    // Something came back from the tracker.
    void News();
    platform::Tick Silent() const;
    // True when the terminal's next note is due: the first after kSilenceMs, then every kSilenceRepeatMs.
    bool NoteDue();

private:
    platform::Tick lastNews_ = 0;
    int notes_ = 0;
};

// The note for `pageId` after `silentSeconds` with `tries` unanswered tries (0: none counted on this page).
std::string SilenceNote(int pageId, double silentSeconds, int tries, const Translate& translate);

// Its texts, for the catalogs.
std::vector<std::string_view> SilenceTexts();

}  // namespace app::console
