// The wizard in a terminal. The main thread plays the UI thread: it runs the pages one by one and answers
// Ctrl-C; a working page's worker does the page's calls in place, under one lock for the terminal.
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <iterator>
#include <mutex>
#include <thread>

#include "app/console/console.h"
#include "app/console/progress_line.h"
#include "app/console/run_summary.h"
#include "app/console/silence.h"
#include "app/console/support_log.h"
#include "app/console/system.h"
#include "app/language.h"
#include "app/page_texts.h"
#include "app/port_list.h"
#include "app/translation.h"
#include "app/wizard.h"
#include "device/tries.h"
#include "platform/files.h"
#include "platform/port_holders.h"
#include "platform/progress_text.h"
#include "platform/run_lock.h"
#include "platform/serial_device.h"
#include "platform/text.h"
#include "platform/words.h"
#include "session/session.h"
#include "settings/backup.h"
#include "settings/profile_store.h"
#include "ymodem/image_kind.h"
#include "ymodem/upload.h"
#include "ymodem/upload_step.h"

namespace app::console {

namespace {

using Clock = std::chrono::steady_clock;

// The progress line is redrawn at most this often: enough to look alive, few enough not to flicker or to
// flood a slow remote terminal.
constexpr auto kRedrawInterval = std::chrono::milliseconds(250);
// The width assumed when the terminal does not tell its own.
constexpr int kDefaultColumns = 80;

constexpr std::string_view kProfileLabel = "Профиль настроек:";
constexpr std::string_view kPressCtrlC = "Нажмите Ctrl-C, чтобы закрыть.";
// Which answers the close question takes; any yes of our languages closes whatever the run's language.
constexpr std::string_view kNoTerminalYes = "да (стандартный ввод — не терминал)";
constexpr std::string_view kPreviousKept = "Прежний профиль сохранён как %1";
constexpr std::string_view kPreviousSame = "Прежний профиль содержал те же настройки; его копия не нужна";
constexpr std::string_view kNoPrevious = "Прежнего профиля не было";
constexpr std::string_view kNoRunLog = "Журнал этого запуска не ведётся";
constexpr std::string_view kCloseAnswers = "[д/да — закрыть; Enter — продолжить]";

MessageCatalog g_catalog;

std::string Translate(std::string_view utf8) { return std::string(g_catalog.Translate(utf8)); }

// Our texts are UTF-8; the terminal speaks the locale's character set.
std::string Show(std::string_view utf8) { return platform::ToNarrow(platform::Utf16(Translate(utf8))); }

double SecondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// The terminal: page texts, the progress line, error boxes and the close question, one writer at a time.
class Terminal {
public:
    Terminal(bool quiet, SupportLog& log)
        : outIsTty_(::isatty(STDOUT_FILENO) == 1),
          inIsTty_(::isatty(STDIN_FILENO) == 1),
          quiet_(quiet),
          log_(log) {}

    bool InputIsTerminal() const { return inIsTty_; }

    void Line(const std::string& text) {
        std::lock_guard lock(mutex_);
        if (quiet_) return;
        EndBarLocked();
        std::cout << text << '\n' << std::flush;
    }
    // Shown whatever --quiet says.
    void Always(const std::string& text) {
        std::lock_guard lock(mutex_);
        EndBarLocked();
        std::cout << text << '\n' << std::flush;
    }
    // The box's text, and under it the cause and what to check.
    void ErrorBox(const std::string& text, const std::string& cause = std::string()) {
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
    // A working page opens: its progress starts from nothing.
    void StartPage(int pageId, std::string_view name) {
        std::lock_guard lock(mutex_);
        EndBarLocked();
        pageId_ = pageId;
        state_ = ProgressState{};
        state_.name = Translate(name);
        state_.leftWord = Translate(kTimeLeft);
        state_.bytes = pageId == kUploadPage;
        if (!state_.bytes) {
            state_.unit = Translate(kUnitLines);
            state_.unitFor = [](std::int64_t n) {
                return std::string(g_catalog.TranslatePlural(kUnitLineOne, kUnitLineFew, kUnitLines, n));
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
    void EndPage() {
        std::lock_guard lock(mutex_);
        if (pageOpen_) DrawLocked(true);
        EndBarLocked();
        pageOpen_ = false;
    }
    int PageDone() {
        std::lock_guard lock(mutex_);
        return static_cast<int>(state_.done);
    }
    void SetRange(std::int32_t low, std::int32_t high) {
        std::lock_guard lock(mutex_);
        if (state_.bytes) return;  // the transfer's own count is exact
        low_ = low;
        state_.known = true;
        // The backup's range is a guess before the listing ends; only the restore knows its count.
        state_.total = pageId_ == kRestorePage && high >= low ? std::int64_t{high} - low + 1 : 0;
        silence_.News();
        DrawLocked(false);
    }
    void SetPos(std::int32_t pos) {
        std::lock_guard lock(mutex_);
        if (state_.bytes) return;
        // The backup moves its bar once per report taken, but its last position is a marker of the listing's
        // end, not a count: the moves are counted instead.
        state_.done = pageId_ == kBackupPage ? state_.done + 1 : std::int64_t{pos} - low_;
        silence_.News();
        DrawLocked(false);
    }
    // The transfer's own count of bytes.
    void UploadBytes(std::uint64_t done, std::uint64_t total) {
        std::lock_guard lock(mutex_);
        state_.done = static_cast<std::int64_t>(done);
        state_.total = static_cast<std::int64_t>(total);
        silence_.News();
        DrawLocked(false);
    }
    // Called a few times a second while the worker runs: the time shown moves even while nothing else does,
    // and a silence of the tracker is told with what to check.
    void Tick() {
        std::lock_guard lock(mutex_);
        if (!pageOpen_) return;
        if (!questionOpen_ && silence_.NoteDue()) {
            const std::string note =
                SilenceNote(pageId_, silence_.Silent() / 1000.0, device::Tries(), Translate);
            log_.Event("silence: " + note);
            if (!quiet_) {
                EndBarLocked();
                std::cout << Show(note) << '\n' << std::flush;
            }
        }
        DrawLocked(false);
    }
    // The close question. The terminal is held only to print it: the worker's progress goes on while the
    // technician thinks (the bar is kept up to date and drawn again after the answer), as in the windows,
    // where the worker is not told. Ctrl-C again answers "close". Without a terminal to answer on, the
    // answer is "close".
    bool AskClose() {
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

private:
    void DrawLocked(bool final) {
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
    void EndBarLocked() {
        if (barShown_) std::cout << '\n';
        barShown_ = false;
        lastLine_.clear();
    }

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

// What the run did so far, and its end: the closing summary, the log's outcome and the exit status.
class RunEnd {
public:
    RunEnd(Terminal& terminal, SupportLog& log) : terminal_(terminal), log_(log) {}

    RunRecord record;
    Clock::time_point started = Clock::now();
    std::atomic<int> page{0};
    std::atomic<bool> boxOnPage{false};

    // Prints the summary and returns the exit status for `end`; `signal` is the one that ended the run (0:
    // none), which gives the shell's status for it.
    int Close(RunRecord::End end, int signal = 0) {
        std::lock_guard lock(mutex_);
        CloseRecord(record, end, page, SecondsSince(started));
        if (end != RunRecord::End::Finished && record.stoppedPage == kUploadPage) NoteUpload();
        terminal_.Always("");
        for (const std::string& line : SummaryLines(record, Translate)) {
            terminal_.Always(Show(line));
            log_.Event("summary: " + line);
        }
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
    // The last error box's text, for the summary's advice.
    void NoteBox(const std::string& text) {
        std::lock_guard lock(mutex_);
        record.lastBox = text;
    }
    // A confirmed close, or a signal that ends the run: after an error box on this page it is a failure,
    // else a cancel. The lines are released on the way out.
    [[noreturn]] void CloseNow() {
        ExitProcessNow(Close(boxOnPage ? RunRecord::End::Failed : RunRecord::End::Cancelled, EndSignal()));
    }

private:
    // The page may not have ended (a close answered while the last blocks went), so the image's state is
    // what the bootloader confirmed.
    void NoteUpload() {
        const ymodem::UploadReceipt receipt = ymodem::LastUploadReceipt();
        record.uploadConfirmed = receipt.acknowledged;
        record.uploadTotal = receipt.size;
        record.upload = receipt.whole ? RunRecord::Upload::Whole
                        : ymodem::LastUploadFailure().code == ymodem::ErrCancelled
                            ? RunRecord::Upload::CancelledByBootloader
                            : RunRecord::Upload::Partial;
    }

    Terminal& terminal_;
    SupportLog& log_;
    std::mutex mutex_;
};

// A working page in the terminal: the worker's calls are done in place.
class TerminalPage final : public session::PageLink {
public:
    TerminalPage(Terminal& terminal, RunEnd& end) : terminal_(terminal), end_(end) {}

    void SetProgressRange(std::int32_t low, std::int32_t high) override { terminal_.SetRange(low, high); }
    void SetProgressPos(std::int32_t pos) override { terminal_.SetPos(pos); }
    void UploadProgress(std::uint32_t, std::uint64_t done, std::uint64_t total) override {
        terminal_.UploadBytes(done, total);
    }
    int ErrorBox(std::u16string_view text, unsigned) override {
        end_.boxOnPage = true;
        end_.NoteBox(platform::ToNarrow(text));
        terminal_.ErrorBox(platform::ToNarrow(text));
        return session::kOk;
    }
    int ErrorBoxBecause(std::u16string_view text, unsigned, const std::string& cause) override {
        end_.boxOnPage = true;
        end_.NoteBox(platform::ToNarrow(text));
        terminal_.ErrorBox(platform::ToNarrow(text), cause);
        return session::kOk;
    }
    void EndPage(int outcome) override {
        // After an error box the run is over: the summary says where it stopped and what to do, and no
        // question is left waiting behind a worker that has nothing more to do.
        if (outcome == session::kCancel && end_.boxOnPage) end_.CloseNow();
        const bool ends =
            HandlePageOutcome(outcome, {[this] { return AskCloseOnce(); }, [this] { end_.CloseNow(); }});
        if (ends) {
            std::lock_guard lock(mutex_);
            ended_ = true;
            changed_.notify_all();
        }
    }

    // Ctrl-C on the page.
    void Cancel() {
        HandlePageOutcome(session::kCancel, {[this] { return AskCloseOnce(); }, [this] { end_.CloseNow(); }});
    }
    void WorkerReturned() {
        std::lock_guard lock(mutex_);
        workerDone_ = true;
        changed_.notify_all();
    }
    // Waits up to `ms` for the page to end or its worker to return; true when the page ended. Once the
    // worker has returned, only the page's end cuts the wait short (a page left open costs no CPU).
    bool WaitEnded(int ms, bool* workerDone) {
        std::unique_lock lock(mutex_);
        const bool returnedBefore = workerDone_;
        changed_.wait_for(lock, std::chrono::milliseconds(ms),
                          [&] { return ended_ || (workerDone_ && !returnedBefore); });
        *workerDone = workerDone_;
        return ended_;
    }

private:
    // Ctrl-C while the question is already open is taken as the answer "close".
    bool AskCloseOnce() {
        if (asking_.exchange(true)) return true;
        const bool close = terminal_.AskClose();
        asking_ = false;
        return close;
    }

    Terminal& terminal_;
    RunEnd& end_;
    std::atomic<bool> asking_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    bool ended_ = false;
    bool workerDone_ = false;
};

class TerminalRunner final : public PageRunner {
public:
    TerminalRunner(Terminal& terminal, RunEnd& end, SupportLog& log, std::int32_t mode)
        : terminal_(terminal), end_(end), log_(log), mode_(mode) {}

    bool finished = false;
    bool refused = false;

    void Refuse(const std::string& why) override {
        log_.Event("refused: " + why);
        std::cerr << "qk950-tool: " << ForTerminal(why) << "\n" << std::flush;
        refused = true;
    }

    void RunPage(int pageId) override {
        terminal_.Line("");
        log_.Event("page " + std::to_string(pageId) + " opens" +
                   (PageName(pageId).empty() ? std::string()
                                             : ": " + std::string(PageName(pageId, !end_.record.uploaded))));
        switch (pageId) {
            case kOptionPage: {
                terminal_.Line(Show(texts::kChooseOption));
                g_upgradeMode = ModeFromRadios(mode_ == kKeepSettings, mode_ == kFirmwareOnly,
                                               mode_ == kRestoreSettings, g_upgradeMode);
                end_.record.mode = g_upgradeMode;
                const std::string_view chosen = g_upgradeMode == kKeepSettings ? texts::kOptionKeepSettings
                                                : g_upgradeMode == kFirmwareOnly
                                                    ? texts::kOptionFirmwareOnly
                                                    : texts::kOptionRestoreSettings;
                terminal_.Line("  (*) " + Show(chosen));
                return;
            }
            case kFilePage:
                terminal_.Line(Show(texts::kChooseFile));
                terminal_.Line("  " + platform::ShownPath(g_firmwarePath));
                return;
            case kFinishPage:
                terminal_.Line(Show(texts::FinishText(g_upgradeMode)));
                finished = true;
                return;
            default:
                RunWorkingPage(pageId);
        }
    }

private:
    void RunWorkingPage(int pageId) {
        std::string text = Show(texts::PageText(pageId));
        while (!text.empty() && text.back() == '\n') text.pop_back();
        terminal_.Line(text);
        PageWorker worker = WorkerForPage(pageId);
        if (!worker) return;
        TerminalPage page(terminal_, end_);
        PrepareWorkerPage(pageId);
        end_.page = pageId;
        end_.boxOnPage = false;
        terminal_.StartPage(pageId, PageName(pageId, !end_.record.uploaded));
        const Clock::time_point opened = Clock::now();
        std::thread thread([&page, worker] {
            worker(page);
            page.WorkerReturned();
        });
        bool hintShown = false;
        for (;;) {
            bool workerDone = false;
            if (page.WaitEnded(50, &workerDone)) break;
            if (!workerDone) terminal_.Tick();  // the clock stops with the work
            if (EndSignal() != 0) end_.CloseNow();
            if (workerDone && !hintShown) {
                // The page stays open with nothing running; only a close leaves it.
                if (!terminal_.InputIsTerminal()) end_.CloseNow();
                terminal_.Always(Show(kPressCtrlC));
                hintShown = true;
            }
            if (WaitForInterrupt(0)) page.Cancel();
        }
        thread.join();
        terminal_.EndPage();
        log_.Event("page " + std::to_string(pageId) + " ends: OK");
        PageEnded(pageId, SecondsSince(opened));
    }

    void PageEnded(int pageId, double seconds) {
        RecordPageEnd(end_.record, pageId, seconds, terminal_.PageDone());
        if (pageId == kBackupPage) {
            terminal_.Line(Show(kProfileLabel) + " " + end_.record.profilePath);
            ReportPreviousProfile();
        }
    }

    // Where the profile that the backup replaced was kept: the way back to a tracker's earlier settings.
    void ReportPreviousProfile() {
        const settings::ReplacedProfile replaced = settings::LastBackup().replaced;
        if (!replaced.keptAs.empty()) {
            terminal_.Line(Show(Fill(Translate(kPreviousKept), {replaced.keptAs})));
        } else if (replaced.unchanged) {
            terminal_.Line(Show(kPreviousSame));
        } else {
            terminal_.Line(Show(kNoPrevious));
        }
    }

    Terminal& terminal_;
    RunEnd& end_;
    SupportLog& log_;
    std::int32_t mode_;
};

// A terminal whose character set has no Cyrillic (the C locale of a bare ssh session, su - or a container)
// would show every Russian letter as '?': when nobody asked for a language, English is one it can show.
std::string_view TerminalFallbackLanguage() {
    return platform::NarrowKeeps(u"\u0416") ? kBuiltInLanguage : std::string_view("en");
}

// The layers below the front ends build their messages (cause lines, refusals) through the same catalog.
void SpeakForEveryLayer() {
    platform::InstallTranslator([](std::string_view text) { return std::string(g_catalog.Translate(text)); });
}

bool LoadLanguage(const Options& options, std::string* error) {
    SpeakForEveryLayer();
    const LanguageChoice choice = ChooseLanguageForThisProcess(options.language, TerminalFallbackLanguage());
    if (!choice.ok) {
        *error = choice.error;
        return false;
    }
    if (choice.catalog.empty()) return true;
    return g_catalog.Load(choice.catalog, error);
}

// The image the run will send, as an absolute path, and its SHA-256; or false with the reason (before the
// tracker is touched).
bool CheckFirmware(const std::string& given, bool force, std::string* absolutePath, std::string* sha256,
                   std::string* error) {
    const std::string path = platform::AbsolutePath(given);
    if (path.empty()) {
        *error = platform::Say("не удаётся найти файл прошивки %1",
                               {platform::ShownPath(platform::WidePath(given))});
        return false;
    }
    const ymodem::ImageCheck check = ymodem::CheckImage(platform::WidePath(path));
    *error = check.problem;
    if (!error->empty()) return false;
    if (!check.notFirmware.empty() && !force) {
        *error = platform::Say(
            "%1 — %2, а не образ прошивки: выберите файл прошивки (.dfu) или добавьте %3, "
            "чтобы отправить его всё равно",
            {platform::ShownPath(platform::WidePath(path)), check.notFirmware,
             std::string(ymodem::kForceImageOption)});
        return false;
    }
    *absolutePath = path;
    *sha256 = check.sha256;
    return true;
}

}  // namespace

// The profile named with --profile, as an absolute path: restore-settings reads it, so it must be there;
// keep-settings writes it, so its folder must be.
bool CheckProfile(const std::string& given, std::int32_t mode, std::string* absolutePath,
                  std::string* error) {
    const std::string path = platform::AbsolutePath(given);
    const std::string shown = platform::ShownPath(platform::WidePath(given));
    if (path.empty()) {
        *error = platform::Say("не удаётся найти профиль настроек %1", {shown});
        return false;
    }
    const platform::PathInfo info = platform::Examine(path, false);
    const bool exists = info.kind != platform::PathInfo::Kind::Missing;
    if (info.kind == platform::PathInfo::Kind::Other &&
        platform::Examine(path).kind == platform::PathInfo::Kind::File) {
        // The profile is never read or replaced through a link (another user could point it anywhere).
        *error = platform::Say(
            "профиль настроек %1 — символическая ссылка, а по ссылкам шаги настроек не ходят: "
            "укажите файл, на который она указывает",
            {shown});
        return false;
    }
    if (exists && info.kind != platform::PathInfo::Kind::File) {
        *error =
            platform::Say("%1 — не файл профиля настроек: укажите файл, например tracker-1.pro", {shown});
        return false;
    }
    if (mode == kRestoreSettings && !exists) {
        *error = platform::Say(
            "профиля настроек %1 нет: укажите профиль, записанный запуском keep-settings, или "
            "одну из его датированных копий",
            {shown});
        return false;
    }
    const std::size_t cut = path.find_last_of(platform::kPathSeparators);
    const std::string folder = cut == std::string::npos ? std::string() : path.substr(0, cut == 0 ? 1 : cut);
    if (folder.empty() || platform::Examine(folder).kind != platform::PathInfo::Kind::Folder) {
        *error = platform::Say("папки профиля настроек %1 нет: сначала создайте её", {shown});
        return false;
    }
    *absolutePath = path;
    return true;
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

std::vector<std::string_view> ConsoleTexts() {
    std::vector<std::string_view> all = TerminalTexts();
    all.push_back(kProfileLabel);
    all.push_back(kPressCtrlC);
    all.push_back(kCloseAnswers);
    for (std::string_view t : {kNoTerminalYes, kPreviousKept, kPreviousSame, kNoPrevious}) all.push_back(t);
    for (std::string_view t : SilenceTexts()) all.push_back(t);
    all.push_back(kNoRunLog);
    for (std::string_view t : UsageTexts()) all.push_back(t);
    return all;
}

void UseLanguage(std::string_view option) {
    SpeakForEveryLayer();
    const LanguageChoice choice = ChooseLanguageForThisProcess(option, TerminalFallbackLanguage());
    std::string error;
    if (choice.ok && !choice.catalog.empty()) g_catalog.Load(choice.catalog, &error);
}

std::string TranslateText(std::string_view text) { return std::string(g_catalog.Translate(text)); }

std::string ForTerminal(std::string_view utf8) { return platform::ToNarrow(platform::Utf16(utf8)); }

int ListPorts() {
    const std::optional<std::vector<PortEntry>> ports = EnumeratePorts();
    if (!ports) {
        std::cerr << "qk950-tool: cannot read the system's device list (udev); name the port with --port\n";
        return kExitFailed;
    }
    for (const PortEntry& p : *ports) std::cout << p.port << '\t' << p.friendlyName << '\n';
    return 0;
}

int RunWizard(const Options& options) {
    std::string error;
    if (!LoadLanguage(options, &error)) {
        std::cerr << "qk950-tool: " << error << "\n";
        return kExitUsage;
    }
    std::string firmware, firmwareSha256;
    if (options.mode != kRestoreSettings &&
        !CheckFirmware(options.firmware, options.forceImage, &firmware, &firmwareSha256, &error)) {
        std::cerr << "qk950-tool: " << ForTerminal(error) << "\n";
        return kExitUsage;
    }
    std::string profile;
    if (!options.profile.empty() && !CheckProfile(options.profile, options.mode, &profile, &error)) {
        std::cerr << "qk950-tool: " << ForTerminal(error) << "\n";
        return kExitUsage;
    }
    settings::g_namedProfile = profile;
    // The log and its tap exist for the whole process: a confirmed close ends it from inside a page.
    static SupportLog log;
    static std::unique_ptr<platform::SerialBackend> tap;
    std::string logPath = options.log;
    if (logPath.empty()) {
        // A log of our own choosing that cannot be had costs the run nothing but the log.
        std::string why;
        std::string path = NewRunLogPath(&why, std::time(nullptr));
        if (!path.empty() && log.Open(path, firmware, settings::ProfilePath(), &why)) {
            logPath = std::move(path);
            PruneRunLogs(logPath.substr(0, logPath.find_last_of('/')), logPath);
        } else {
            std::cerr << "qk950-tool: " << Show(kNoRunLog) << " (" << why << ")\n";
        }
    } else if (!log.Open(options.log, firmware, settings::ProfilePath(), &error)) {
        std::cerr << "qk950-tool: " << error << "\n";
        return kExitUsage;
    }
    if (log.IsOpen()) {
        log.Event(
            "qk950-tool " QK_VERSION " run: port " + options.port + ", mode " + std::to_string(options.mode) +
            (firmware.empty() ? std::string() : ", firmware " + firmware + ", SHA-256 " + firmwareSha256));
        tap = log.Tap(platform::CurrentSerialBackend());
        platform::InstallSerialBackend(tap.get());
    }
    // The port is ours for the whole run: a second run on the same device, by whatever path, is refused here
    // rather than breaking into this one between two steps.
    const std::string devicePath = platform::DevicePathForPort(options.port);
    platform::PortRunLock runLock = platform::AcquirePortRunLock(devicePath);
    if (runLock.refused) {
        std::cerr << "qk950-tool: " << ForTerminal(runLock.error) << "\n";
        return kExitUsage;
    }
    for (const std::string& note : runLock.notes) {
        std::cerr << "qk950-tool: warning: " << ForTerminal(note) << "\n";
        log.Event("warning: " + note);
    }
    // The named port is checked once, at once, so a wrong name is reported before the run starts; and
    // another program on the line would take the tracker's answers, so it is named and refused too (also
    // when it holds the port exclusively).
    {
        platform::SerialError serialError;
        auto device = platform::OpenSerialDevice(devicePath, &serialError);
        std::string refusal = device ? std::string() : serialError.text;
        device.reset();
        platform::PortHolders holders;
        if (refusal.empty() || serialError.kind == platform::SerialError::Kind::Busy)
            holders = platform::FindPortHolders(devicePath);
        if (!holders.refusal.empty()) refusal = holders.refusal;
        if (!refusal.empty()) {
            std::cerr << "qk950-tool: " << ForTerminal(refusal) << "\n";
            log.Event("outcome: bad usage, exit status 2: " + refusal);
            return kExitUsage;
        }
        if (!holders.doubt.empty()) std::cerr << "qk950-tool: " << ForTerminal(holders.doubt) << "\n";
    }
    if (!InstallInterruptHandler()) {
        std::cerr << "qk950-tool: cannot watch for Ctrl-C\n";
        return kExitFailed;
    }

    Terminal terminal(options.quiet, log);
    RunEnd end(terminal, log);
    end.record.mode = options.mode;
    end.record.profilePath = settings::ProfilePath();
    end.record.imageSha256 = firmwareSha256;
    end.record.port = options.port;
    end.record.firmware = firmware;
    end.record.profileNamed = !profile.empty();
    if (log.IsOpen()) end.record.logPath = platform::AbsolutePath(logPath);
    // The transfer's text would garble the progress line; its figures reach the line as numbers.
    platform::SetProgressTextSink([](std::string_view) {});
    // Carried without loss: whatever bytes name the port and the file, the same bytes are opened later.
    g_selectedPort = platform::WidePath(options.port);
    if (!firmware.empty()) g_firmwarePath = platform::WidePath(firmware);

    TerminalRunner runner(terminal, end, log, options.mode);
    RunWizardSequence(runner);
    std::cout << std::flush;
    // The windows would show the main window again; here the run is over. Workers are joined, so a normal
    // exit is safe.
    platform::SetProgressTextSink({});
    if (runner.refused) {
        platform::InstallSerialBackend(nullptr);
        return kExitUsage;
    }
    const int code = runner.finished ? end.Close(RunRecord::End::Finished)
                                     : end.Close(RunRecord::End::Failed, EndSignal());
    platform::InstallSerialBackend(nullptr);
    return code;
}

}  // namespace app::console
