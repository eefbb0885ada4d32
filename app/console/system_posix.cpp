#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>

#include "app/console/system.h"
#include "platform/text.h"

namespace app::console {

namespace {

// Signals reach the main thread through a pipe, whatever thread they land on: 'c' for Ctrl-C, 'e' for a
// signal that ends the run, whose number is kept beside.
int g_interruptPipe[2] = {-1, -1};
volatile std::sig_atomic_t g_endSignal = 0;

extern "C" void OnInterrupt(int) {
    const char c = 'c';
    [[maybe_unused]] ssize_t n = ::write(g_interruptPipe[1], &c, 1);
}

// A service manager's stop (SIGTERM) or a closed terminal or SSH session (SIGHUP): killed outright, the run
// would leave the port's exclusive flag set (an ordinary user's next run is refused) and no summary.
extern "C" void OnEndSignal(int signal) {
    if (g_endSignal == 0) g_endSignal = signal;
    const char c = 'e';
    [[maybe_unused]] ssize_t n = ::write(g_interruptPipe[1], &c, 1);
}

bool Catch(int signal, void (*handler)(int)) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    return ::sigaction(signal, &sa, nullptr) == 0;
}

}  // namespace

bool InstallInterruptHandler() {
    if (::pipe2(g_interruptPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    return Catch(SIGINT, &OnInterrupt) && Catch(SIGTERM, &OnEndSignal) && Catch(SIGHUP, &OnEndSignal);
}

bool WaitForInterrupt(int timeoutMs) {
    pollfd p{g_interruptPipe[0], POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return false;
    char buf[64];
    bool got = false;
    for (ssize_t n = 0; (n = ::read(g_interruptPipe[0], buf, sizeof buf)) > 0;) {
        for (ssize_t i = 0; i < n; ++i) got = got || buf[i] == 'c';
    }
    return got;
}

int EndSignal() { return g_endSignal; }

bool ReadCloseAnswer() {
    std::string answer;
    for (;;) {
        pollfd p[2] = {{STDIN_FILENO, POLLIN, 0}, {g_interruptPipe[0], POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return true;
        }
        if ((p[1].revents & POLLIN) != 0) {
            WaitForInterrupt(0);
            std::cerr << "\n" << std::flush;
            return true;
        }
        if (p[0].revents == 0) continue;
        char c = 0;
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) {
            std::cerr << "\n" << std::flush;
            return true;  // end of input: nobody is left to answer
        }
        if (c == '\n') break;
        answer += c;
    }
    return IsYesAnswer(platform::Utf8(platform::ToWide(answer)));
}

int TerminalColumns(int otherwise) {
    winsize ws{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    if (const char* c = std::getenv("COLUMNS")) {
        const int n = std::atoi(c);
        if (n > 0) return n;
    }
    return otherwise;
}

}  // namespace app::console
