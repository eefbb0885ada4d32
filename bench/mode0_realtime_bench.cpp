// A whole upgrade-mode-0 run in real time: the built qk950-tool, in the console, against qk950-sim at 115200
// baud on a pseudo-terminal (20 setting reports, a 256 KiB image, 'C' mode). Prints the tool's wall time, its
// CPU time (user + system) as a share of the wall time, and its peak memory; then checks from the simulator's
// summary that the image arrived intact and the tracker adopted every restore line (exit status 1 if not; the
// figures themselves never fail the program).
//
//   mode0_realtime_bench [--bin DIR]
//
// DIR holds qk950-tool and qk950-sim; by default the build folder above this program's own folder.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "device/commands.h"
#include "platform/sha256.h"
#include "sim/tracker_model.h"

extern char** environ;

namespace {

using bench::TempFolder;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kSettingReports = 20;
constexpr std::size_t kImageSize = 256 * 1024;
constexpr const char* kBaud = "115200";
// Far beyond a normal run (about a minute); a tool that hangs is ended and reported.
constexpr unsigned kToolLimitSeconds = 300;
constexpr auto kPortAppearLimit = std::chrono::seconds(10);
constexpr auto kChildStopLimit = std::chrono::seconds(5);
constexpr double kMiB = 1024.0 * 1024.0;

volatile sig_atomic_t g_stopSignal = 0;
extern "C" void OnStopSignal(int signal) { g_stopSignal = signal; }

// SIGINT and SIGTERM end the bench through its cleanup; SIGALRM ends a wait that ran too long. Without
// SA_RESTART, a blocking wait returns with EINTR.
void InstallSignalHandlers() {
    struct sigaction sa {};
    sa.sa_handler = &OnStopSignal;
    sigemptyset(&sa.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGALRM}) ::sigaction(s, &sa, nullptr);
}

// A child process that is stopped (SIGTERM, then SIGKILL) and reaped on every way out.
class Child {
public:
    Child() = default;
    ~Child() { Stop(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Starts `args` with standard input from /dev/null and standard output and error into files.
    bool Start(const std::vector<std::string>& args, const fs::path& out, const fs::path& err) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        std::vector<std::string> copy = args;
        std::vector<char*> argv;
        for (std::string& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            pid_ = -1;
            std::fprintf(stderr, "cannot start %s: %s\n", args[0].c_str(), std::strerror(rc));
            return false;
        }
        return true;
    }

    pid_t pid() const { return pid_; }
    bool running() const { return pid_ > 0; }

    // Waits for the end (or a stop signal), taking its resource use. False when the wait was interrupted.
    bool Wait(int* status, rusage* usage) {
        for (;;) {
            const pid_t got = ::wait4(pid_, status, 0, usage);
            if (got == pid_) {
                pid_ = -1;
                return true;
            }
            if (got < 0 && errno == EINTR && g_stopSignal == 0) continue;
            return false;
        }
    }

    // Whether it has ended by itself (and is then reaped).
    bool Exited(int* status) {
        if (pid_ <= 0) return true;
        if (::waitpid(pid_, status, WNOHANG) == pid_) {
            pid_ = -1;
            return true;
        }
        return false;
    }

    // SIGTERM, a few seconds for it to end, then SIGKILL. Returns the status, if it ended on SIGTERM, and
    // then its resource use in `usage`.
    std::optional<int> Stop(rusage* usage = nullptr) {
        if (pid_ <= 0) return std::nullopt;
        ::kill(pid_, SIGTERM);
        int status = 0;
        const auto deadline = Clock::now() + kChildStopLimit;
        while (Clock::now() < deadline) {
            if (::wait4(pid_, &status, WNOHANG, usage) == pid_) {
                pid_ = -1;
                return status;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        std::fprintf(stderr, "a child did not end on SIGTERM within 5 s and was killed\n");
        return std::nullopt;
    }

private:
    pid_t pid_ = -1;
};

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string Describe(int status) {
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return std::string("signal ") + strsignal(WTERMSIG(status));
    return "status " + std::to_string(status);
}

double Seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// The high-water mark of the resident set that /proc shows for a live process, in KiB (0 when gone).
long VmHwmKib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return 0;
}

// The last lines of a text, for showing what a program said.
std::string Tail(const std::string& text, int lines) {
    std::size_t at = text.size();
    while (lines-- > 0 && at > 0) {
        const std::size_t nl = text.rfind('\n', at - 1);
        at = nl == std::string::npos ? 0 : nl;
    }
    return text.substr(at == 0 ? 0 : at + 1);
}

// The numbers of a JSON list that follows `key` in `json`.
std::vector<long> NumberList(const std::string& json, const std::string& key) {
    std::vector<long> out;
    std::size_t at = json.find("\"" + key + "\": [");
    if (at == std::string::npos) return out;
    at = json.find('[', at) + 1;
    const std::size_t end = json.find(']', at);
    std::istringstream in(json.substr(at, end - at));
    std::string item;
    while (std::getline(in, item, ',')) {
        if (!item.empty()) out.push_back(std::strtol(item.c_str(), nullptr, 10));
    }
    return out;
}

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

fs::path DefaultBinFolder() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return fs::current_path();
    return self.parent_path().parent_path();
}

}  // namespace

int main(int argc, char** argv) {
    fs::path bin = DefaultBinFolder();
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--bin" && i + 1 < argc) {
            bin = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--bin DIR]   (DIR holds qk950-tool and qk950-sim)\n", argv[0]);
            return 2;
        }
    }
    const fs::path toolPath = bin / "qk950-tool";
    const fs::path simPath = bin / "qk950-sim";
    for (const fs::path& p : {toolPath, simPath}) {
        if (::access(p.c_str(), X_OK) != 0) {
            std::fprintf(stderr, "no program %s (build it, or name its folder with --bin)\n", p.c_str());
            return 2;
        }
    }
    InstallSignalHandlers();

    TempFolder temp("qk950-mode0rt");
    if (temp.path().empty()) {
        std::perror("temporary folder");
        return 1;
    }
    const fs::path& tmp = temp.path();
    std::vector<std::uint8_t> image(kImageSize);
    std::uint32_t x = 0x9E3779B9u;
    for (auto& b : image) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    const fs::path imagePath = tmp / "firmware.dfu";
    {
        std::ofstream out(imagePath, std::ios::binary);
        out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    }
    // Both children inherit it; only the tool keeps a profile.
    ::setenv("XDG_STATE_HOME", (tmp / "state").c_str(), 1);

    const fs::path link = tmp / "tty";
    const fs::path summaryPath = tmp / "s.json";
    Child simulator;
    if (!simulator.Start({simPath.string(), "--baud", kBaud, "--link", link.string(), "--settings",
                          std::to_string(kSettingReports), "--summary", summaryPath.string()},
                         tmp / "sim.out", tmp / "sim.err")) {
        return 1;
    }
    const auto appearDeadline = Clock::now() + kPortAppearLimit;
    int status = 0;
    while (!fs::exists(link)) {
        if (simulator.Exited(&status) || Clock::now() > appearDeadline || g_stopSignal != 0) {
            std::fprintf(stderr, "qk950-sim gave no port at %s\n%s", link.c_str(),
                         ReadFile(tmp / "sim.err").c_str());
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    // The memory sampler must not take the stop signals, so that they interrupt the wait below.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    for (int s : {SIGINT, SIGTERM, SIGALRM}) sigaddset(&stopSignals, s);

    Child tool;
    const auto wall0 = Clock::now();
    if (!tool.Start({toolPath.string(), "--port", link.string(), "--mode", "keep-settings", "--firmware",
                     imagePath.string()},
                    tmp / "tool.out", tmp / "tool.err")) {
        return 1;
    }
    // Cross-check of ru_maxrss, which also holds the resident set of whatever ran in the child before exec.
    std::atomic<bool> toolEnded{false};
    std::atomic<long> sampledHwm{0};
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::thread sampler([&, pid = tool.pid()] {
        while (!toolEnded.load()) {
            const long hwm = VmHwmKib(pid);
            if (hwm > 0) sampledHwm.store(std::max(sampledHwm.load(), hwm));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    pthread_sigmask(SIG_UNBLOCK, &stopSignals, nullptr);

    ::alarm(kToolLimitSeconds);
    rusage usage{};
    const bool ended = tool.Wait(&status, &usage);
    ::alarm(0);
    const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
    toolEnded = true;
    sampler.join();
    if (!ended) {
        std::fprintf(stderr, "%s\n",
                     g_stopSignal == SIGALRM ? "qk950-tool did not end within 300 s; stopped"
                                             : "interrupted; children stopped");
        return 1;
    }
    rusage simUsage{};
    const std::optional<int> simStatus = simulator.Stop(&simUsage);

    const double user = Seconds(usage.ru_utime);
    const double sys = Seconds(usage.ru_stime);
    const double cpuShare = (user + sys) / wall * 100;
    const double peakMiB = static_cast<double>(usage.ru_maxrss) * 1024 / kMiB;
    rusage self{};
    ::getrusage(RUSAGE_SELF, &self);

    std::printf("upgrade mode 0 in real time: qk950-tool --mode keep-settings against qk950-sim --baud %s\n",
                kBaud);
    std::printf("(%d setting reports, %zu KiB image, 'C' mode, pseudo-terminal)\n\n", kSettingReports,
                kImageSize / 1024);
    std::printf("qk950-tool           %s\n", Describe(status).c_str());
    std::printf("wall time            %8.3f s\n", wall);
    std::printf(
        "CPU time             %8.3f s (user %.3f s + system %.3f s) = %.2f %% of wall   target < 5 %%: %s\n",
        user + sys, user, sys, cpuShare, cpuShare < 5 ? "met" : "MISSED");
    std::printf("peak memory          %8.2f MiB (ru_maxrss %ld KiB)   target < 20 MiB: %s\n", peakMiB,
                usage.ru_maxrss, peakMiB < 20 ? "met" : "MISSED");
    std::printf("  cross-check        %8.2f MiB (VmHWM of the running tool, sampled every 50 ms)\n",
                static_cast<double>(sampledHwm.load()) / 1024);
    std::printf("  this bench's own   %8.2f MiB (ru_maxrss; a spawned child's figure can carry it over)\n",
                static_cast<double>(self.ru_maxrss) / 1024);
    std::printf("context switches     %ld voluntary, %ld involuntary\n\n", usage.ru_nvcsw, usage.ru_nivcsw);

    // ---- what reached the tracker
    const std::string json = ReadFile(summaryPath);
    bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::printf("qk950-sim            %s; summary %s; CPU %.3f s over its whole life (not the tool's)\n",
                simStatus ? Describe(*simStatus).c_str() : "killed", json.empty() ? "MISSING" : "written",
                Seconds(simUsage.ru_utime) + Seconds(simUsage.ru_stime));
    const std::string sha = platform::Sha256Hex(image.data(), image.size());
    const bool oneImage = Count(json, "\"headerPath\"") == 1;
    const bool imageIntact = oneImage &&
                             json.find("\"size\": " + std::to_string(kImageSize)) != std::string::npos &&
                             json.find("\"sha256\": \"" + sha + "\"") != std::string::npos &&
                             json.find("\"complete\": true") != std::string::npos;
    std::printf("image                %s\n",
                imageIntact ? "one batch, complete, SHA-256 matches" : "NOT INTACT");

    const sim::TrackerConfig defaults;
    const std::vector<std::string> fields = sim::GenerateSettingFields(kSettingReports);
    const std::string prefix(device::kRestoreLinePrefix);
    std::string expected = "\"restoreLines\": [\"" + prefix + "1,0," + defaults.firstFields + "*QQ!\"";
    for (int n = 1; n <= kSettingReports; ++n) {
        expected += ",\"" + prefix + "0," + std::to_string(n) + "," +
                    fields[static_cast<std::size_t>(n - 1)] + "*QQ!\"";
    }
    expected +=
        ",\"" + prefix + "2," + std::to_string(kSettingReports + 1) + "," + defaults.endFields + "*QQ!\"]";
    const bool adopted = json.find(expected) != std::string::npos;
    const std::vector<long> times = NumberList(json, "restoreLineTimesMs");
    long minGap = 0;
    long maxGap = 0;
    for (std::size_t i = 1; i < times.size(); ++i) {
        const long gap = times[i] - times[i - 1];
        minGap = i == 1 ? gap : std::min(minGap, gap);
        maxGap = std::max(maxGap, gap);
    }
    std::printf("restore              %zu lines adopted, %s; %ld to %ld ms apart\n", times.size(),
                adopted ? "all of the listing's, in order" : "NOT THE LISTING'S LINES", minGap, maxGap);
    ok = ok && imageIntact && adopted;
    std::printf("tool's last words    %s", Tail(ReadFile(tmp / "tool.out"), 2).c_str());
    const std::string errors = ReadFile(tmp / "tool.err");
    if (!errors.empty()) std::printf("tool's errors        %s", errors.c_str());
    std::printf("result               %s\n", ok ? "run complete" : "RUN FAILED");
    return ok ? 0 : 1;
}
