// How long the windows take to come up: from launching qk950-tool on an Xvfb display until xdotool finds the
// main window mapped, several times over, with the machine's own ports and again with 9 and 50 more
// (QK950_EXTRA_PORTS), which shows what a long port list costs the window.
//
//   gui_startup_bench [RUNS] [PATH-TO-qk950-tool]
//
// Two ways of finding the window are timed: polling `xdotool search --onlyvisible` every 10 ms (the figure
// to read), and one `xdotool search --sync --onlyvisible`, which sleeps between its own looks.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kMainTitle = "^QK-950 Firmware Upgrade Tool\\(1003081\\)$";

// A child process with extra environment entries, stdout to /dev/null and stderr to `errors`. It inherits
// every descriptor opened without O_CLOEXEC (Xvfb's -displayfd pipe end). Ended at destruction if it still
// runs.
class Child {
public:
    Child(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
          const char* errors = "/dev/null") {
        std::vector<std::string> argStore = args;
        std::vector<char*> argv;
        for (std::string& a : argStore) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> envStore = extraEnv;
        for (char** e = environ; *e; ++e) envStore.emplace_back(*e);
        std::vector<char*> envp;
        for (std::string& e : envStore) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, errors, O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Child() { Stop(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return pid_ > 0; }
    // The exit status (128 + signal for a killed one), or -1 when it has not ended within `limit`.
    int Wait(std::chrono::milliseconds limit) {
        if (pid_ <= 0) return -1;
        const auto end = Clock::now() + limit;
        while (status_ < 0) {
            int st = 0;
            if (::waitpid(pid_, &st, WNOHANG) == pid_) {
                status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
                break;
            }
            if (Clock::now() >= end) break;
            std::this_thread::sleep_for(2ms);
        }
        return status_;
    }
    void Stop() {
        if (pid_ <= 0 || Wait(0ms) >= 0) return;
        ::kill(pid_, SIGTERM);
        if (Wait(3s) < 0) {
            ::kill(pid_, SIGKILL);
            Wait(3s);
        }
    }

private:
    pid_t pid_ = -1;
    int status_ = -1;
};

// Xvfb on a display it picks itself (-displayfd), so the bench never takes one a test is using. -noreset: the
// server would otherwise reset each time the program under test, its last client, ends, and the next start
// could connect during the reset and lose its connection.
struct Display {
    std::unique_ptr<Child> server;
    std::string name;
    Display() {
        int fds[2];
        if (::pipe(fds) != 0) return;
        server = std::make_unique<Child>(
            std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                     "1024x768x24", "-nolisten", "tcp", "-noreset"},
            std::vector<std::string>{});
        ::close(fds[1]);
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        while (number.find('\n') == std::string::npos && ::poll(&p, 1, 10000) > 0) {
            char buf[16];
            const ssize_t n = ::read(fds[0], buf, sizeof buf);
            if (n <= 0) break;
            number.append(buf, static_cast<std::size_t>(n));
        }
        ::close(fds[0]);
        while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
        if (!number.empty()) name = ":" + number;
    }
};

// True when xdotool finds a mapped main window now.
bool MainWindowVisible(const std::string& display) {
    const std::string command =
        "DISPLAY=" + display + " xdotool search --onlyvisible --name '" + kMainTitle + "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// Seconds from launching the tool to the main window being found, or a negative value on failure.
double TimeOneStart(const std::string& tool, const std::string& display, const std::string& extraPorts,
                    bool useSync) {
    std::vector<std::string> env{"DISPLAY=" + display, "LC_ALL=C.UTF-8", "NO_AT_BRIDGE=1",
                                 "GSETTINGS_BACKEND=memory"};
    if (!extraPorts.empty()) env.push_back("QK950_EXTRA_PORTS=" + extraPorts);
    const std::string errors = "/tmp/gui_startup_bench." + std::to_string(::getpid()) + ".log";
    const auto start = Clock::now();
    Child program({tool}, env, errors.c_str());
    if (!program.started()) return -1;
    bool found = false;
    if (useSync) {
        Child search({"xdotool", "search", "--sync", "--onlyvisible", "--name", kMainTitle},
                     {"DISPLAY=" + display});
        found = search.Wait(30s) == 0;
    } else {
        while (!found && Clock::now() - start < 30s && program.Wait(0ms) < 0) {
            found = MainWindowVisible(display);
            if (!found) std::this_thread::sleep_for(10ms);
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!found) {
        const int status = program.Wait(0ms);
        std::fprintf(stderr, "gui_startup_bench: no main window after %.1f s; qk950-tool %s; its errors:\n",
                     seconds, status < 0 ? "still runs" : ("ended with " + std::to_string(status)).c_str());
        std::system(("tail -5 " + errors + " >&2").c_str());
    }
    program.Stop();
    fs::remove(errors);
    return found ? seconds : -1;
}

// A start that ended without a main window is counted apart, not mixed into the times.
void Report(const char* what, std::vector<double> times) {
    const auto failed = std::erase_if(times, [](double t) { return t < 0; });
    if (times.empty()) {
        std::printf("%-44s  no start reached the main window (%zu tried)\n", what, failed);
        return;
    }
    std::sort(times.begin(), times.end());
    std::printf("%-44s  min %6.3f s  median %6.3f s  max %6.3f s  (%zu runs", what, times.front(),
                times[times.size() / 2], times.back(), times.size());
    if (failed > 0) std::printf("; %zu more without a main window", failed);
    std::printf(")\n");
}

int CountPorts(const std::string& tool, const std::string& extraPorts) {
    const std::string command =
        (extraPorts.empty() ? std::string() : "QK950_EXTRA_PORTS=" + extraPorts + " ") + tool +
        " --list-ports";
    int lines = 0;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        for (int c = std::fgetc(p); c != EOF; c = std::fgetc(p)) lines += c == '\n';
        ::pclose(p);
    }
    return lines;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::string tool = argc > 2 ? argv[2] : std::string();
    if (tool.empty())
        tool = (fs::canonical("/proc/self/exe").parent_path().parent_path() / "qk950-tool").string();
    if (!fs::exists(tool)) {
        std::fprintf(stderr, "gui_startup_bench: no %s (build the qk950-tool target, or name the program)\n",
                     tool.c_str());
        return 2;
    }
    Display display;
    if (display.name.empty()) {
        std::fprintf(stderr, "gui_startup_bench: Xvfb did not start\n");
        return 2;
    }
    std::printf("qk950-tool start-up to the main window under Xvfb %s (target: 1 s)\n", display.name.c_str());

    // Listed as they are: the list never opens its ports.
    auto extraPorts = [](int count) {
        std::string ports;
        for (int i = 0; i < count; ++i) ports += (ports.empty() ? "" : ":") + std::string("/dev/null");
        return ports;
    };
    struct Case {
        std::string ports;
        bool sync;
    };
    for (const Case& c :
         {Case{"", false}, Case{extraPorts(9), false}, Case{extraPorts(50), false}, Case{"", true}}) {
        std::vector<double> times;
        for (int i = 0; i < runs; ++i) times.push_back(TimeOneStart(tool, display.name, c.ports, c.sync));
        char what[96];
        std::snprintf(what, sizeof what, "%d port(s) listed, %s", CountPorts(tool, c.ports),
                      c.sync ? "xdotool search --sync" : "polled every 10 ms");
        Report(what, times);
    }
    return 0;
}
