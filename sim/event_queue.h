// The simulated tracker's own events: actions due at times on the simulated (or real) clock, which the world
// runs when their time comes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <utility>

#include "sim/sim_world.h"

namespace sim {

class EventQueue {
public:
    using Action = std::function<void(Nanos, LineOut&)>;

    void At(Nanos at, Action action);
    bool empty() const { return events_.empty(); }
    // The time of the first event; only when there is one.
    Nanos FirstAt() const { return events_.begin()->first.first; }
    // Runs every event due by `now` in order, those they schedule for `now` or before included.
    void RunDue(Nanos now, LineOut& out);

private:
    // In time order; equal times keep their order of scheduling.
    std::map<std::pair<Nanos, std::uint64_t>, Action> events_;
    std::uint64_t seq_ = 0;
};

}  // namespace sim
