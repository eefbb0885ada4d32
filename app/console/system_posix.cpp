#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>

#include "app/console/system.h"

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
