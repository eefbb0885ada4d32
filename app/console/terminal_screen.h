// The terminal's screen: page texts, the progress line, error boxes and the close question, one writer at a
// time (the main thread and a page's worker both write).
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/console/progress_line.h"
#include "app/console/silence.h"
#include "app/console/support_log.h"

namespace app::console {

using Clock = std::chrono::steady_clock;

inline double SecondsSince(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

class Terminal {
public:
    Terminal(bool quiet, SupportLog& log);

    bool InputIsTerminal() const { return inIsTty_; }

    void Line(const std::string& text);
    // Shown whatever --quiet says.
    void Always(const std::string& text);
    // The box's text, and under it the cause and what to check.
    void ErrorBox(const std::string& text, const std::string& cause = std::string());
    // A working page opens: its progress starts from nothing.
    void StartPage(int pageId, std::string_view name);
    void EndPage();
    int PageDone();
    void SetRange(std::int32_t low, std::int32_t high);
    void SetPos(std::int32_t pos);
    // The transfer's own count of bytes.
    void UploadBytes(std::uint64_t done, std::uint64_t total);
    // Called a few times a second while the worker runs: the time shown moves even while nothing else does,
    // and a silence of the tracker is told with what to check.
    void Tick();
    // The close question. The terminal is held only to print it: the worker's progress goes on while the
    // technician thinks (the bar is kept up to date and drawn again after the answer), as in the windows,
    // where the worker is not told. Ctrl-C again answers "close". Without a terminal to answer on, the
    // answer is "close".
    bool AskClose();

private:
    void DrawLocked(bool final);
    void EndBarLocked();

    std::mutex mutex_;
    const bool outIsTty_;
    const bool inIsTty_;
    const bool quiet_;
    SupportLog& log_;
    bool barShown_ = false;
    bool pageOpen_ = false;
    int pageId_ = 0;
    std::int32_t low_ = 0;
    ProgressState state_;
    Clock::time_point started_{};
    Clock::time_point lastDraw_{};
    int lastTenth_ = 0;
    bool questionOpen_ = false;
    SilenceWatch silence_;
    std::string lastLine_;
};

// The screen's own texts, for the catalogs.
std::vector<std::string_view> ScreenTexts();

}  // namespace app::console
