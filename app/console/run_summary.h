// The closing summary of a terminal run: what was done, and after a failure or a cancel, where the run
// stopped, the state the tracker is probably left in, and how to go on.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/words.h"

namespace app::console {

struct RunRecord {
    enum class End { Finished, Failed, Cancelled };
    End end = End::Finished;
    std::int32_t mode = -1;
    int stoppedPage = 0;  // the page a failure or a cancel happened on
    // The image, once its page ended well.
    bool uploaded = false;
    std::string imageName;
    std::uint64_t imageSize = 0;
    double uploadSeconds = 0;
    // A run that ends on the upload page: the image as the tracker's bootloader last confirmed it.
    enum class Upload { Partial, Whole, CancelledByBootloader };
    Upload upload = Upload::Partial;
    std::uint64_t uploadConfirmed = 0;  // bytes
    std::uint64_t uploadTotal = 0;      // bytes
    std::string imageSha256;            // of the image checked before the run (lower-case hex); empty: none
    // The settings: lines saved to `profilePath` (-1: no backup ran to its end), lines restored (-1: none).
    int linesSaved = -1;
    std::string profilePath;
    int linesRestored = -1;
    // ...and of the profile's lines, how many the tracker's own listing held afterwards (-1: not read).
    int linesVerified = -1;
    int linesToVerify = -1;
    std::string logPath;          // the run's support log; empty: none
    std::string lastBox;          // the text of the last error box shown
    bool profileReadable = true;  // false when the restore found no profile it could read
    double totalSeconds = 0;
    // Where the advice sends the technician: the windows name an option of the main window; the terminal
    // gives the whole command to run, with this run's port, image and (when one was named) profile.
    bool windows = false;
    std::string port;
    std::string firmware;
    bool profileNamed = false;
};

// The command that runs `mode` again as `record`'s run did, quoted for the system's shell.
std::string CommandFor(const RunRecord& record, std::int32_t mode);

using Translate = std::function<std::string(std::string_view)>;

// The lines of the settings profile at `path` (UTF-16 with CR LF line ends); -1 when it cannot be read.
int CountProfileLines(const std::string& path);
// What a working page that ended well adds to the record: the image sent, the lines saved, the lines restored
// (`linesDone`: the restore page's count), after `seconds` on the page.
void RecordPageEnd(RunRecord& record, int pageId, double seconds, int linesDone);
// The run's end: how and where it stopped, and its whole time.
void CloseRecord(RunRecord& record, RunRecord::End end, int stoppedPage, double totalSeconds);

// The summary's lines, in the program's language (`translate` gives a text's translation, UTF-8).
std::vector<std::string> SummaryLines(const RunRecord& record, const Translate& translate);

// A working page's short name, as the progress line and the summary show it (built-in text).
// Before the upload the restart page only looks for the tracker on its port, and is named for that.
std::string_view PageName(int pageId, bool beforeUpload = false);

using platform::Fill;

// The progress line's words.
inline constexpr std::string_view kUnitLines = "строк";
// The same word in the three Russian plural forms, for the catalogs' plural entries.
inline constexpr std::string_view kUnitLineOne = "строка";
inline constexpr std::string_view kUnitLineFew = "строки";
inline constexpr std::string_view kTimeLeft = "осталось";

// Every text of the terminal that a language catalog may replace.
std::vector<std::string_view> TerminalTexts();

}  // namespace app::console
