// The wizard in a terminal. The main thread plays the UI thread: it runs the pages one by one and answers
// Ctrl-C; a working page's worker does the page's calls in place, under one lock for the terminal.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <iostream>
#include <mutex>
#include <thread>

#include "app/console/console.h"
#include "app/console/preflight.h"
#include "app/console/run_end.h"
#include "app/console/run_summary.h"
#include "app/console/silence.h"
#include "app/console/support_log.h"
#include "app/console/system.h"
#include "app/console/terminal_language.h"
#include "app/console/terminal_screen.h"
#include "app/page_texts.h"
#include "app/port_list.h"
#include "app/wizard.h"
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
#include "ymodem/upload.h"
#include "ymodem/upload_step.h"

namespace app::console {

namespace {

constexpr std::string_view kProfileLabel = "Профиль настроек:";
constexpr std::string_view kPressCtrlC = "Нажмите Ctrl-C, чтобы закрыть.";
constexpr std::string_view kPreviousKept = "Прежний профиль сохранён как %1";
constexpr std::string_view kPreviousSame = "Прежний профиль содержал те же настройки; его копия не нужна";
constexpr std::string_view kNoPrevious = "Прежнего профиля не было";
constexpr std::string_view kNoRunLog = "Журнал этого запуска не ведётся";
constexpr std::string_view kNoDeviceList =
    "не удаётся прочитать список устройств системы: укажите порт сам (--port)";
constexpr std::string_view kNoInterruptWatch = "не удаётся следить за Ctrl-C: запуск без этого не начат";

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
            terminal_.Line(Show(Fill(TranslateText(kPreviousKept), {replaced.keptAs})));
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

}  // namespace

std::vector<std::string_view> ConsoleTexts() {
    std::vector<std::string_view> all = TerminalTexts();
    all.push_back(kProfileLabel);
    all.push_back(kPressCtrlC);
    for (std::string_view t : ScreenTexts()) all.push_back(t);
    for (std::string_view t : {kPreviousKept, kPreviousSame, kNoPrevious}) all.push_back(t);
    for (std::string_view t : SilenceTexts()) all.push_back(t);
    for (std::string_view t : {kNoRunLog, kNoDeviceList, kNoInterruptWatch}) all.push_back(t);
    for (std::string_view t : UsageTexts()) all.push_back(t);
    return all;
}

int ListPorts() {
    const std::optional<std::vector<PortEntry>> ports = EnumeratePorts();
    if (!ports) {
        std::cerr << "qk950-tool: " << Show(kNoDeviceList) << "\n";
        return kExitFailed;
    }
    for (const PortEntry& p : *ports) std::cout << p.port << '\t' << p.friendlyName << '\n';
    return 0;
}

int RunWizard(const Options& options) {
    // The language was chosen, and its catalog read, before the command line was answered.
    std::string error = LanguageRefusal();
    if (!error.empty()) {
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
            std::cerr << "qk950-tool: " << Show(kNoRunLog) << " (" << ForTerminal(why) << ")\n";
        }
    } else if (!log.Open(options.log, firmware, settings::ProfilePath(), &error)) {
        std::cerr << "qk950-tool: " << ForTerminal(error) << "\n";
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
        std::cerr << "qk950-tool: " << Show(kNoInterruptWatch) << "\n";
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
