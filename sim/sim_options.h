// qk950-sim's command line: the tracker's configuration, the link to serve it on and where the summary goes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "sim/tracker_model.h"

namespace sim {

struct Options {
    sim::TrackerConfig config;
    std::string link;
    std::string summary;
    std::uint32_t baud = 0;
};

// Reads the command line into `o`. The exit code when the run ends here (--help: 0, a bad option: 2, with its
// message on standard error), or nothing when the options are good.
std::optional<int> Parse(int argc, char** argv, Options& o);

}  // namespace sim
