// What a terminal run did so far, and its end: the closing summary, the log's outcome and the exit status.
// The main thread and a page's worker (through a confirmed close) may both end the run.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "app/console/run_summary.h"
#include "app/console/support_log.h"
#include "app/console/terminal_screen.h"

namespace app::console {

class RunEnd {
public:
    RunEnd(Terminal& terminal, SupportLog& log) : terminal_(terminal), log_(log) {}

    RunRecord record;
    Clock::time_point started = Clock::now();
    std::atomic<int> page{0};
    std::atomic<bool> boxOnPage{false};

    // Prints the summary and returns the exit status for `end`; `signal` is the one that ended the run (0:
    // none), which gives the shell's status for it.
    int Close(RunRecord::End end, int signal = 0);
    // The last error box's text, for the summary's advice.
    void NoteBox(const std::string& text);
    // A confirmed close, or a signal that ends the run: after an error box on this page it is a failure,
    // else a cancel. The lines are released on the way out.
    [[noreturn]] void CloseNow();

private:
    void NoteUpload();

    Terminal& terminal_;
    SupportLog& log_;
    std::mutex mutex_;
};

}  // namespace app::console
