/*
 * Actions are keyed by time plus a rising sequence number; RunDue removes each due action before
 * running it, so that action can schedule others.
 */
#include "sim/event_queue.h"

namespace sim {

void EventQueue::At(Nanos at, Action action) {
    events_.emplace(std::make_pair(at, seq_++), std::move(action));
}

void EventQueue::RunDue(Nanos now, LineOut& out) {
    while (!events_.empty() && events_.begin()->first.first <= now) {
        Action action = std::move(events_.begin()->second);
        events_.erase(events_.begin());
        action(now, out);
    }
}

}  // namespace sim
