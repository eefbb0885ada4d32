/*
 * Ends a terminal run. Close records where the run stopped, prints and logs the summary, and maps
 * the end to an exit status. CloseNow does the same and then exits the process. A mutex lets only
 * one of Close or NoteBox run at a time, because the main thread and a page's worker can both
 * reach them.
 */
#include "app/console/run_end.h"

#include "app/console/console.h"
#include "app/console/system.h"
#include "app/console/terminal_language.h"
#include "app/wizard.h"
#include "ymodem/upload.h"
#include "ymodem/ymodem_tx.h"

namespace app::console {

int RunEnd::Close(RunRecord::End end, int signal) {
    std::lock_guard lock(mutex_);
    CloseRecord(record, end, page, SecondsSince(started));
    // Only an unfinished upload needs the bootloader's receipt; NoteUpload runs under the lock
    // already held here.
    if (end != RunRecord::End::Finished && record.stoppedPage == kUploadPage) NoteUpload();
    terminal_.Always("");
    for (const std::string& line : SummaryLines(record, TranslateText)) {
        terminal_.Always(Show(line));
        log_.Event("summary: " + line);
    }
    // A signal overrides the end, so signal 15 gives 143. Otherwise a finished run gives 0, a
    // failed one 1, and any other end 130.
    const int code = signal != 0                       ? kExitSignalBase + signal
                     : end == RunRecord::End::Finished ? kExitFinished
                     : end == RunRecord::End::Failed   ? kExitFailed
                                                       : kExitCancelled;
    log_.Event(std::string("outcome: ") +
               (signal != 0                       ? "ended by signal " + std::to_string(signal)
                : end == RunRecord::End::Finished ? std::string("finished")
                : end == RunRecord::End::Failed   ? std::string("failed")
                                                  : std::string("cancelled by the technician")) +
               ", exit status " + std::to_string(code));
    return code;
}

void RunEnd::NoteBox(const std::string& text) {
    std::lock_guard lock(mutex_);
    record.lastBox = text;
}

void RunEnd::CloseNow() {
    // boxOnPage decides between failure and cancel, and the value from EndSignal becomes the
    // signal used for the status.
    ExitProcessNow(Close(boxOnPage ? RunRecord::End::Failed : RunRecord::End::Cancelled, EndSignal()));
}

// The page may not have ended (a close answered while the last blocks went), so the image's state is what
// the bootloader confirmed.
void RunEnd::NoteUpload() {
    const ymodem::UploadReceipt receipt = ymodem::LastUploadReceipt();
    record.uploadConfirmed = receipt.acknowledged;
    record.uploadTotal = receipt.size;
    // Whole when the receipt says so. Otherwise a cancellation failure means the bootloader
    // stopped the transfer, and anything else counts as partial.
    record.upload = receipt.whole ? RunRecord::Upload::Whole
                    : ymodem::LastUploadFailure().code == ymodem::ErrCancelled
                        ? RunRecord::Upload::CancelledByBootloader
                        : RunRecord::Upload::Partial;
}

}  // namespace app::console
