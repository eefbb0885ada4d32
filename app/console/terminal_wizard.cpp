// The wizard in a terminal. The main thread plays the UI thread: it runs the pages one by one and answers
// Ctrl-C; a working page's worker does the page's calls in place, under one lock for the terminal.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <thread>

#include "app/console/console.h"
#include "app/page_texts.h"
#include "app/port_list.h"
#include "app/translation.h"
#include "app/wizard.h"
#include "platform/profile_folder.h"
#include "platform/progress_text.h"
#include "platform/serial_device.h"
#include "platform/text.h"
#include "session/session.h"
#include "ymodem/upload_step.h"
#include "ymodem/ymodem_tx.h"

namespace app::console {

namespace {

constexpr int kBarWidth = 30;

MessageCatalog g_catalog;

// Our texts are UTF-8; the terminal speaks the locale's character set.
std::string Show(std::string_view utf8) {
    return platform::ToNarrow(platform::Utf16(g_catalog.Translate(utf8)));
}

// Ctrl-C reaches the main thread through a pipe, whatever thread the signal lands on.
int g_interruptPipe[2] = {-1, -1};
extern "C" void OnInterrupt(int) {
    const char c = 'c';
    [[maybe_unused]] ssize_t n = ::write(g_interruptPipe[1], &c, 1);
}

bool InstallInterruptHandler() {
    if (::pipe2(g_interruptPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    struct sigaction sa {};
    sa.sa_handler = &OnInterrupt;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    return ::sigaction(SIGINT, &sa, nullptr) == 0;
}

// Drains the pipe; true when Ctrl-C was pressed within `timeoutMs`.
bool WaitForInterrupt(int timeoutMs) {
    pollfd p{g_interruptPipe[0], POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return false;
    char buf[64];
    bool got = false;
    while (::read(g_interruptPipe[0], buf, sizeof buf) > 0) got = true;
    return got;
}

// The terminal: page texts, the progress bar line, error boxes and the close question, one writer at a time.
class Terminal {
public:
    Terminal() : outIsTty_(::isatty(STDOUT_FILENO) == 1), inIsTty_(::isatty(STDIN_FILENO) == 1) {}

    bool InputIsTerminal() const { return inIsTty_; }

    void Line(const std::string& text) {
        std::lock_guard lock(mutex_);
        EndBarLocked();
        std::cout << text << '\n' << std::flush;
    }
    void ErrorBox(const std::string& text) {
        std::lock_guard lock(mutex_);
        EndBarLocked();
        std::cout << std::flush;
        std::cerr << "Error!!: " << text << '\n' << std::flush;
    }
    void ResetBar() {
        std::lock_guard lock(mutex_);
        EndBarLocked();
        low_ = 0;
        high_ = 100;
        pos_ = 0;
        lastPercentPrinted_ = -1;
        note_.clear();
    }
    void SetRange(std::int32_t low, std::int32_t high) {
        std::lock_guard lock(mutex_);
        low_ = low;
        high_ = high;
        DrawLocked();
    }
    void SetPos(std::int32_t pos) {
        std::lock_guard lock(mutex_);
        pos_ = pos;
        DrawLocked();
    }
    // The transfer's own progress text: on a terminal its last line rides on the bar line; otherwise its
    // lines are passed on as they come.
    void ProgressText(std::string_view text) {
        std::lock_guard lock(mutex_);
        for (char c : text) {
            if (c == '\n' || c == '\r') {
                if (!pendingText_.empty()) {
                    if (outIsTty_) {
                        note_ = pendingText_;
                    } else {
                        std::cout << pendingText_ << '\n';
                    }
                    pendingText_.clear();
                }
            } else {
                pendingText_ += c;
            }
        }
        if (outIsTty_) DrawLocked();
        std::cout << std::flush;
    }
    // The close question. Without a terminal to answer on, the answer is "close".
    bool AskClose() {
        std::lock_guard lock(mutex_);
        EndBarLocked();
        std::cout << std::flush;
        std::cerr << kCloseQuestion << " [y/N] " << std::flush;
        if (!inIsTty_) {
            std::cerr << "y (standard input is not a terminal)\n" << std::flush;
            return true;
        }
        std::string answer;
        if (!std::getline(std::cin, answer)) {
            std::cin.clear();
            std::cerr << '\n';
            return true;  // end of input: nobody is left to answer
        }
        return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
    }

private:
    int PercentLocked() const {
        if (high_ <= low_) return 0;
        const std::int64_t p = std::clamp<std::int64_t>(pos_, low_, high_);
        return static_cast<int>((p - low_) * 100 / (std::int64_t{high_} - low_));
    }
    void DrawLocked() {
        const int percent = PercentLocked();
        if (outIsTty_) {
            const int filled = percent * kBarWidth / 100;
            std::cout << "\r[" << std::string(static_cast<std::size_t>(filled), '#')
                      << std::string(static_cast<std::size_t>(kBarWidth - filled), ' ') << "] " << percent
                      << "%";
            if (!note_.empty()) std::cout << "  " << note_.substr(0, 40);
            std::cout << "\033[K" << std::flush;
            barShown_ = true;
        } else if (percent / 10 != lastPercentPrinted_ / 10 ||
                   (percent == 100 && lastPercentPrinted_ != 100)) {
            lastPercentPrinted_ = percent;
            std::cout << "progress " << percent << "%\n" << std::flush;
        }
    }
    void EndBarLocked() {
        if (barShown_) std::cout << '\n';
        barShown_ = false;
    }

    std::mutex mutex_;
    const bool outIsTty_;
    const bool inIsTty_;
    bool barShown_ = false;
    std::int32_t low_ = 0, high_ = 100, pos_ = 0;
    int lastPercentPrinted_ = -1;
    std::string pendingText_;
    std::string note_;
};

// A working page in the terminal: the worker's calls are done in place.
class TerminalPage final : public session::PageLink {
public:
    explicit TerminalPage(Terminal& terminal) : terminal_(terminal) {}

    void SetProgressRange(std::int32_t low, std::int32_t high) override { terminal_.SetRange(low, high); }
    void SetProgressPos(std::int32_t pos) override { terminal_.SetPos(pos); }
    void UploadProgress(std::uint32_t wParam, std::uint32_t) override {
        ymodem::HandleUploadProgress(*this, wParam);
    }
    int ErrorBox(std::u16string_view text, unsigned) override {
        terminal_.ErrorBox(platform::ToNarrow(text));
        return session::IDOK;
    }
    void EndPage(int outcome) override {
        const bool ends = HandlePageOutcome(
            outcome, {[this] { return AskCloseOnce(); }, [] { ExitProcessNow(kExitFailed); }});
        if (ends) {
            std::lock_guard lock(mutex_);
            ended_ = true;
            changed_.notify_all();
        }
    }

    // Ctrl-C on the page.
    void Cancel() {
        HandlePageOutcome(session::IDCANCEL,
                          {[this] { return AskCloseOnce(); }, [] { ExitProcessNow(kExitFailed); }});
    }
    void WorkerReturned() {
        std::lock_guard lock(mutex_);
        workerDone_ = true;
        changed_.notify_all();
    }
    // Waits up to `ms` for the page to end or its worker to return; true when the page ended.
    bool WaitEnded(int ms, bool* workerDone) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return ended_ || workerDone_; });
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
    std::atomic<bool> asking_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    bool ended_ = false;
    bool workerDone_ = false;
};

class TerminalRunner final : public PageRunner {
public:
    TerminalRunner(Terminal& terminal, std::int32_t mode) : terminal_(terminal), mode_(mode) {}

    bool finished = false;

    void RunPage(int pageId) override {
        terminal_.Line("");
        switch (pageId) {
            case kOptionPage: {
                terminal_.Line(Show(texts::kChooseOption));
                g_upgradeMode = ModeFromRadios(mode_ == kKeepSettings, mode_ == kFirmwareOnly,
                                               mode_ == kRestoreSettings, g_upgradeMode);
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
        terminal_.ResetBar();
        PageWorker worker = WorkerForPage(pageId);
        if (!worker) return;
        TerminalPage page(terminal_);
        PrepareWorkerPage(pageId);
        std::thread thread([&page, worker] {
            worker(page);
            page.WorkerReturned();
        });
        bool hintShown = false;
        for (;;) {
            bool workerDone = false;
            if (page.WaitEnded(50, &workerDone)) break;
            if (workerDone && !hintShown) {
                // The page stays open with nothing running; only a close leaves it.
                if (!terminal_.InputIsTerminal()) ExitProcessNow(kExitFailed);
                terminal_.Line("Press Ctrl-C to close.");
                hintShown = true;
            }
            if (WaitForInterrupt(0)) page.Cancel();
        }
        thread.join();
        terminal_.ResetBar();
        if (pageId == kBackupPage) {
            const platform::ProfileFolder folder = platform::SettingsProfileFolder();
            if (folder.ok) {
                terminal_.Line(std::string("Settings profile: ") + folder.path + "/" +
                               platform::kProfileFileName);
            } else {
                terminal_.Line("Settings profile folder: " + folder.error);
            }
        }
    }

    Terminal& terminal_;
    std::int32_t mode_;
};

bool LoadLanguage(const Options& options, std::string* error) {
    if (!options.language.empty()) return g_catalog.Load(options.language, error);
    const std::string besideUs = ExecutableFolder() + "/" + kLanguageFileName;
    std::string ignored;
    if (::access(besideUs.c_str(), F_OK) == 0) g_catalog.Load(besideUs, &ignored);  // optional: no error
    return true;
}

// The image the run will send, as an absolute path, or false with the reason (before the tracker is touched).
bool CheckFirmware(const std::string& given, std::string* absolutePath, std::string* error) {
    std::error_code ec;
    const std::filesystem::path path = std::filesystem::absolute(given, ec);
    if (ec) {
        *error = "cannot find the firmware file " + platform::ShownPath(platform::WidePath(given)) + " (" +
                 ec.message() + ")";
        return false;
    }
    *error = ymodem::FirmwareImageProblem(platform::WidePath(path.native()));
    if (!error->empty()) return false;
    *absolutePath = path.native();
    return true;
}

}  // namespace

int ListPorts() {
    for (const PortEntry& p : EnumeratePorts()) std::cout << p.port << '\t' << p.friendlyName << '\n';
    return 0;
}

int RunWizard(const Options& options) {
    std::string error;
    if (!LoadLanguage(options, &error)) {
        std::cerr << "qk950-tool: " << error << "\n";
        return kExitUsage;
    }
    std::string firmware;
    if (options.mode != kRestoreSettings && !CheckFirmware(options.firmware, &firmware, &error)) {
        std::cerr << "qk950-tool: " << error << "\n";
        return kExitUsage;
    }
    // The named port is checked once, at once, so a wrong name is reported before the run starts.
    {
        platform::SerialError serialError;
        auto device = platform::OpenSerialDevice(platform::DevicePathForPort(options.port), &serialError);
        if (!device) {
            std::cerr << "qk950-tool: " << serialError.text << "\n";
            return kExitUsage;
        }
    }
    if (!InstallInterruptHandler()) {
        std::cerr << "qk950-tool: cannot watch for Ctrl-C\n";
        return kExitFailed;
    }

    Terminal terminal;
    platform::SetProgressTextSink([&terminal](std::string_view text) { terminal.ProgressText(text); });
    // Carried without loss: whatever bytes name the port and the file, the same bytes are opened later.
    g_selectedPort = platform::WidePath(options.port);
    if (!firmware.empty()) g_firmwarePath = platform::WidePath(firmware);

    TerminalRunner runner(terminal, options.mode);
    RunWizardSequence(runner);
    std::cout << std::flush;
    // The windows would show the main window again; here the run is over. Workers are joined, so a normal
    // exit is safe.
    platform::SetProgressTextSink({});
    return runner.finished ? kExitFinished : kExitFailed;
}

}  // namespace app::console
