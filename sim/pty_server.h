// qk950-sim's server: the tracker model in real time on a pseudo-terminal whose slave the program under test
// opens, with a link that follows it across the model's port changes.
#pragma once

#include <csignal>

#include "sim/sim_options.h"

namespace sim {

// Set (from a signal handler) to end Server::Run.
extern volatile sig_atomic_t g_stop;

// Serves until g_stop is set; writes the summary then. The process's exit code.
int Serve(Options& options);

}  // namespace sim
