// qk950-sim: the simulated tracker served in real time on a pseudo-terminal, for trying the tool (or a
// terminal program, or lrzsz) against it by hand and in end-to-end tests.
#include <signal.h>

#include "sim/pty_server.h"
#include "sim/sim_options.h"

namespace {

void OnSignal(int) { sim::g_stop = 1; }

}  // namespace

int main(int argc, char** argv) {
    sim::Options options;
    if (const auto code = sim::Parse(argc, argv, options)) return *code;

    // The signals are taken only inside ppoll, so a stop request cannot slip in between a check and a wait.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    return sim::Serve(options);
}
