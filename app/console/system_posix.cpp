#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <string>

#include "app/console/system.h"
#include "platform/text.h"

namespace app::console {

namespace {

// Ctrl-C reaches the main thread through a pipe, whatever thread the signal lands on.
int g_interruptPipe[2] = {-1, -1};
extern "C" void OnInterrupt(int) {
    const char c = 'c';
    [[maybe_unused]] ssize_t n = ::write(g_interruptPipe[1], &c, 1);
}

}  // namespace

bool InstallInterruptHandler() {
    if (::pipe2(g_interruptPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    struct sigaction sa {};
    sa.sa_handler = &OnInterrupt;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    return ::sigaction(SIGINT, &sa, nullptr) == 0;
}

bool WaitForInterrupt(int timeoutMs) {
    pollfd p{g_interruptPipe[0], POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return false;
    char buf[64];
    bool got = false;
    while (::read(g_interruptPipe[0], buf, sizeof buf) > 0) got = true;
    return got;
}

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
