#include "app/console/terminal_screen.h"

#include <unistd.h>

#include <iostream>

#include "app/console/console.h"
#include "app/console/system.h"
#include "app/console/terminal_language.h"
#include "app/page_texts.h"
#include "app/wizard.h"
#include "device/tries.h"
#include "platform/text.h"
#include "ymodem/upload_step.h"

namespace app::console {

namespace {

// The progress line is redrawn at most this often: enough to look alive, few enough not to flicker or to
// flood a slow remote terminal.
constexpr auto kRedrawInterval = std::chrono::milliseconds(250);
// The width assumed when the terminal does not tell its own.
constexpr int kDefaultColumns = 80;

// Which answers the close question takes; any yes of our languages closes whatever the run's language.
constexpr std::string_view kCloseAnswers = "[д/да — закрыть; Enter — продолжить]";
constexpr std::string_view kNoTerminalYes = "да (стандартный ввод — не терминал)";

}  // namespace

Terminal::Terminal(bool quiet, SupportLog& log)
    : outIsTty_(::isatty(STDOUT_FILENO) == 1),
      inIsTty_(::isatty(STDIN_FILENO) == 1),
      quiet_(quiet),
      log_(log) {}

void Terminal::Line(const std::string& text) {
    std::lock_guard lock(mutex_);
    if (quiet_) return;
    EndBarLocked();
    std::cout << text << '\n' << std::flush;
}

void Terminal::Always(const std::string& text) {
    std::lock_guard lock(mutex_);
    EndBarLocked();
    std::cout << text << '\n' << std::flush;
}

void Terminal::ErrorBox(const std::string& text, const std::string& cause) {
    log_.Event("box: " + text + (cause.empty() ? std::string() : " (" + cause + ")"));
    std::lock_guard lock(mutex_);
    EndBarLocked();
    std::cout << std::flush;
    std::cerr << "Error!!: " << Show(text) << '\n';
    // The cause is already in the run's language (the layers below speak it); only the terminal's
    // encoding is left to do.
    if (!cause.empty()) std::cerr << "  " << platform::ToNarrow(platform::Utf16(cause)) << '\n';
    std::cerr << std::flush;
}

void Terminal::StartPage(int pageId, std::string_view name) {
    std::lock_guard lock(mutex_);
    EndBarLocked();
    pageId_ = pageId;
    state_ = ProgressState{};
    state_.name = TranslateText(name);
    state_.leftWord = TranslateText(kTimeLeft);
    state_.bytes = pageId == kUploadPage;
    if (!state_.bytes) {
        state_.unit = TranslateText(kUnitLines);
        state_.unitFor = [](std::int64_t n) {
            return TranslatePlural(kUnitLineOne, kUnitLineFew, kUnitLines, n);
        };
    }
    if (state_.bytes) {
        state_.known = true;
        state_.total = static_cast<std::int64_t>(ymodem::g_uploadSize);
    }
    low_ = 0;
    started_ = Clock::now();
    lastDraw_ = {};
    lastTenth_ = 0;
    pageOpen_ = true;
    silence_.Start();
    device::ResetTries();
}

void Terminal::EndPage() {
    std::lock_guard lock(mutex_);
    if (pageOpen_) DrawLocked(true);
    EndBarLocked();
    pageOpen_ = false;
}

int Terminal::PageDone() {
    std::lock_guard lock(mutex_);
    return static_cast<int>(state_.done);
}

void Terminal::SetRange(std::int32_t low, std::int32_t high) {
    std::lock_guard lock(mutex_);
    if (state_.bytes) return;  // the transfer's own count is exact
    low_ = low;
    state_.known = true;
    // The backup's range is a guess before the listing ends; only the restore knows its count.
    state_.total = pageId_ == kRestorePage && high >= low ? std::int64_t{high} - low + 1 : 0;
    silence_.News();
    DrawLocked(false);
}

void Terminal::SetPos(std::int32_t pos) {
    std::lock_guard lock(mutex_);
    if (state_.bytes) return;
    // The backup moves its bar once per report taken, but its last position is a marker of the listing's
    // end, not a count: the moves are counted instead.
    state_.done = pageId_ == kBackupPage ? state_.done + 1 : std::int64_t{pos} - low_;
    silence_.News();
    DrawLocked(false);
}

void Terminal::UploadBytes(std::uint64_t done, std::uint64_t total) {
    std::lock_guard lock(mutex_);
    state_.done = static_cast<std::int64_t>(done);
    state_.total = static_cast<std::int64_t>(total);
    silence_.News();
    DrawLocked(false);
}

void Terminal::Tick() {
    std::lock_guard lock(mutex_);
    if (!pageOpen_) return;
    if (!questionOpen_ && silence_.NoteDue()) {
        const std::string note =
            SilenceNote(pageId_, silence_.Silent() / 1000.0, device::Tries(), TranslateText);
        log_.Event("silence: " + note);
        if (!quiet_) {
            EndBarLocked();
            std::cout << Show(note) << '\n' << std::flush;
        }
    }
    DrawLocked(false);
}

bool Terminal::AskClose() {
    {
        std::lock_guard lock(mutex_);
        EndBarLocked();
        std::cout << std::flush;
        const std::string_view consequence = texts::StopConsequence(pageId_);
        if (pageOpen_ && !consequence.empty()) std::cerr << Show(consequence) << '\n';
        std::cerr << Show(kCloseQuestion) << ' ' << Show(kCloseAnswers) << ' ' << std::flush;
        if (!inIsTty_) {
            std::cerr << Show(kNoTerminalYes) << '\n' << std::flush;
            return true;
        }
        questionOpen_ = true;
    }
    const bool close = ReadCloseAnswer();
    std::lock_guard lock(mutex_);
    questionOpen_ = false;
    if (pageOpen_) DrawLocked(true);
    return close;
}

void Terminal::DrawLocked(bool final) {
    if (!pageOpen_ || quiet_) return;
    if (questionOpen_) return;  // the question has the line; the progress comes back after the answer
    state_.elapsedSeconds = SecondsSince(started_);
    if (outIsTty_) {
        const auto now = Clock::now();
        if (!final && barShown_ && now - lastDraw_ < kRedrawInterval) return;
        lastDraw_ = now;
        std::string line = Show(FitProgressLine(state_, TerminalColumns(kDefaultColumns)));
        if (barShown_ && line == lastLine_) return;
        std::cout << '\r' << line << "\033[K" << std::flush;
        lastLine_ = std::move(line);
        barShown_ = true;
        return;
    }
    // Not a terminal: a line per tenth of a known total, and none for pages without one.
    const int percent = PercentOf(state_);
    if (percent < 0 || percent / 10 <= lastTenth_) return;
    lastTenth_ = percent / 10;
    std::cout << Show(PlainProgressLine(state_)) << '\n' << std::flush;
}

void Terminal::EndBarLocked() {
    if (barShown_) std::cout << '\n';
    barShown_ = false;
    lastLine_.clear();
}

bool IsYesAnswer(std::string_view utf8) {
    std::u16string answer;
    for (char16_t c : platform::Utf16(utf8)) {
        if (c == u' ' || c == u'\t' || c == u'\r') continue;
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + (u'a' - u'A'));
        if (c >= u'\u0410' && c <= u'\u042f') c = static_cast<char16_t>(c + 0x20);  // Cyrillic capitals
        answer += c;
    }
    for (std::u16string_view yes : {u"y", u"yes", u"\u0434", u"\u0434\u0430", u"\u662f"}) {
        if (answer == yes) return true;
    }
    return false;
}

std::vector<std::string_view> ScreenTexts() { return {kCloseAnswers, kNoTerminalYes}; }

}  // namespace app::console
