/*
 * Simulates serial lines on a virtual clock. Each Line joins a port path to a FarEnd, and bytes in
 * both directions wait in queues stamped with the time they finish arriving. Once Install has run,
 * SimWorld serves as the platform's clock and serial backend, so the program's tick reads, sleeps,
 * reads and writes all advance now_ through RunLocked. RunLocked delivers queued bytes and far-end
 * timers in time order. Open hands out a Device, which checks on every call whether the far end's
 * port is absent or has changed epoch since the open, and reports a hang-up if so. One mutex
 * guards all of this state, and the Locked methods expect it to be held already.
 */
#include "sim/sim_world.h"

#include <algorithm>

namespace sim {

// Owned by lines_ through unique_ptr, so a Device's reference to its Line stays valid when more
// ports are added.
struct SimWorld::Line {
    std::string path;
    FarEnd* farEnd = nullptr;
    std::uint32_t baud = 0;
    Nanos byteTime = 0;
    std::deque<Timed> tx;  // program -> far end, by arrival time
    std::deque<Timed> rx;  // far end -> program, by arrival time
    Nanos txFree = 0;      // when the program's wire is free again
    Nanos rxFree = 0;      // when the far end's wire is free again
    // Only one Device at a time; Open refuses a second one as Busy while this is set.
    bool open = false;
    std::uint32_t epoch = 0;  // the far end's epoch when we last looked
    PortStats stats;
};

// Given to the far end while one of its events runs; every byte it sends is queued towards the
// program from that event's time.
class SimWorld::Out final : public LineOut {
public:
    Out(Line& line, Nanos now) : line_(line), now_(now) {}
    void Send(const std::uint8_t* data, std::size_t count) override {
        for (std::size_t i = 0; i < count; ++i) {
            // The arrival time comes from PacedArrival, using the event's time, the line's byte
            // time and rxFree, in the same way Write paces the other direction with txFree.
            line_.rx.push_back({PacedArrival(now_, line_.byteTime, line_.rxFree), data[i]});
        }
    }

private:
    Line& line_;
    Nanos now_;
};

class SimWorld::Device final : public platform::SerialDevice {
public:
    // The far end's epoch at the moment of opening; if it later differs, the port this handle
    // opened is gone, even when a port is present again.
    Device(SimWorld& world, Line& line) : world_(world), line_(line), epoch_(line.farEnd->PortEpoch()) {}
    ~Device() override {
        // As a real line's close: our last bytes leave first, or are thrown away when they cannot.
        if (!Drain()) {
            std::lock_guard lock(world_.mutex_);
            line_.tx.clear();
            line_.txFree = world_.now_;
        }
        std::lock_guard lock(world_.mutex_);
        line_.open = false;
        line_.stats.open = false;
        line_.farEnd->OnClose(world_.now_);
    }

    bool Configure(const platform::LineSettings& s, platform::SerialError* error) override {
        // As on a real line, pending output drains before new settings take effect; if the drain
        // fails, the error Drain recorded is returned.
        if (!Drain()) {
            if (error != nullptr) *error = last_;
            return false;
        }
        std::lock_guard lock(world_.mutex_);
        if (Lost()) return Fail(error);
        // A rate the platform does not list is refused with a BadSettings error, and the earlier
        // settings stay in force.
        if (!platform::IsLineRate(s.baudRate)) {
            last_ = {platform::SerialError::Kind::BadSettings, 22, line_.path + ": baud rate not supported"};
            if (error != nullptr) *error = last_;
            return false;
        }
        // settings_ supplies the read timeout that Read uses; stats keeps the last settings and
        // counts successful configures.
        settings_ = s;
        line_.stats.lastSettings = s;
        ++line_.stats.configures;
        return true;
    }

    long Write(const void* data, std::size_t count) override {
        std::lock_guard lock(world_.mutex_);
        // The world runs up to now first, so an event already due, such as the port vanishing, is
        // seen before the bytes are queued.
        world_.RunLocked(world_.now_, nullptr);
        if (Lost()) return Fail(nullptr);
        const auto* p = static_cast<const std::uint8_t*>(data);
        for (std::size_t i = 0; i < count; ++i) {
            line_.tx.push_back({PacedArrival(world_.now_, line_.byteTime, line_.txFree), p[i]});
        }
        // The whole count is always accepted; pacing only delays when each byte arrives.
        return static_cast<long>(count);
    }

    long Read(void* buffer, std::size_t count) override {
        std::lock_guard lock(world_.mutex_);
        world_.RunLocked(world_.now_, nullptr);
        if (Lost()) return Fail(nullptr);
        if (count == 0) return 0;
        // When nothing has arrived and a read timeout is set, the world runs to now plus the
        // timeout, or only until a byte for this line arrives or its port goes, so a timed read
        // costs only simulated time. With readTimeoutMs 0, Read returns at once.
        if (world_.ArrivedLocked(line_) == 0 && settings_.readTimeoutMs > 0) {
            world_.RunLocked(world_.now_ + Ms(settings_.readTimeoutMs), &line_);
            if (Lost()) return Fail(nullptr);
        }
        auto* out = static_cast<std::uint8_t*>(buffer);
        std::size_t n = 0;
        // Bytes still on the wire, stamped after now, stay queued for a later read.
        while (n < count && !line_.rx.empty() && line_.rx.front().at <= world_.now_) {
            out[n++] = line_.rx.front().byte;
            line_.rx.pop_front();
        }
        return static_cast<long>(n);
    }

    long BytesWaiting() override {
        std::lock_guard lock(world_.mutex_);
        world_.RunLocked(world_.now_, nullptr);
        if (Lost()) return Fail(nullptr);
        // Counts only bytes that have arrived by now, not those still on the wire.
        return static_cast<long>(world_.ArrivedLocked(line_));
    }

    bool Purge(bool output, bool input) override {
        // An output purge drains first; a failed drain returns false without touching the input
        // side.
        if (output && !Drain()) return false;
        std::lock_guard lock(world_.mutex_);
        world_.RunLocked(world_.now_, nullptr);
        // Fail's -1 compared with 0 turns the hang-up into false.
        if (Lost()) return Fail(nullptr) == 0;
        if (output) {
            // What has not yet left the sender is dropped; what is on the wire arrives.
            while (!line_.tx.empty() && line_.tx.back().at > world_.now_ + line_.byteTime)
                line_.tx.pop_back();
            // txFree moves back to the last byte kept, or to now when none is left, so new writes
            // follow straight on.
            line_.txFree = line_.tx.empty() ? world_.now_ : line_.tx.back().at;
        }
        if (input) {
            while (!line_.rx.empty() && line_.rx.front().at <= world_.now_) line_.rx.pop_front();
        }
        return true;
    }

    // The system's bounded drain, on the world's clock, at the wire's own pace.
    bool Drain() override {
        const std::uint32_t baudRate = line_.baud;
        long left = 0;
        const auto outcome = platform::WaitForOutputToLeave(
            [this] {
                std::lock_guard lock(world_.mutex_);
                world_.RunLocked(world_.now_, nullptr);
                return Lost() ? Fail(nullptr) : static_cast<long>(line_.tx.size());
            },
            baudRate, &left);
        // The stuck text is kept for LastError; any outcome other than Drained makes Drain return
        // false.
        if (outcome == platform::DrainOutcome::Stuck) {
            std::lock_guard lock(world_.mutex_);
            last_ = {platform::SerialError::Kind::Other, 0,
                     line_.path + ": " + platform::StuckDrainText(left, baudRate)};
        }
        return outcome == platform::DrainOutcome::Drained;
    }

    platform::SerialError LastError() const override { return last_; }

private:
    // epoch_ is never updated, so once the far end's epoch moves, this handle stays lost and the
    // program has to open the port again.
    bool Lost() const { return !line_.farEnd->PortPresent() || line_.farEnd->PortEpoch() != epoch_; }
    long Fail(platform::SerialError* error) {
        last_ = {platform::SerialError::Kind::Other, 5, line_.path + ": the port hung up"};
        if (error != nullptr) *error = last_;
        return -1;
    }

    SimWorld& world_;
    Line& line_;
    std::uint32_t epoch_;
    platform::LineSettings settings_;
    platform::SerialError last_;
};

// The options give the simulated cost of each clock read and port open, and the tick value at time
// zero.
SimWorld::SimWorld(WorldOptions options) : options_(options) {}

SimWorld::~SimWorld() { Uninstall(); }

void SimWorld::AddPort(const std::string& path, FarEnd& farEnd, std::uint32_t baud) {
    std::lock_guard lock(mutex_);
    auto line = std::make_unique<Line>();
    line->path = path;
    line->farEnd = &farEnd;
    line->baud = baud;
    line->byteTime = ByteTime(baud);
    // Starting from the far end's current epoch keeps DropIfPortLost from clearing the new line at
    // its first event.
    line->epoch = farEnd.PortEpoch();
    lines_.push_back(std::move(line));
}

// From here on, platform clock and serial calls come to this world until Uninstall, which the
// destructor also calls.
void SimWorld::Install() {
    platform::InstallClock(this);
    platform::InstallSerialBackend(this);
    installed_ = true;
}

void SimWorld::Uninstall() {
    // installed_ makes a second Uninstall, or the destructor's call after an explicit one, do
    // nothing.
    if (!installed_) return;
    platform::InstallClock(nullptr);
    platform::InstallSerialBackend(nullptr);
    installed_ = false;
}

Nanos SimWorld::Now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

void SimWorld::RunUntil(Nanos t) {
    std::lock_guard lock(mutex_);
    // The max keeps the clock from moving backwards when t has already passed.
    RunLocked(std::max(t, now_), nullptr);
}

PortStats SimWorld::Stats(const std::string& path) const {
    std::lock_guard lock(mutex_);
    for (const auto& line : lines_) {
        // Returns a copy; an unknown path gives default-constructed stats.
        if (line->path == path) return line->stats;
    }
    return PortStats{};
}

platform::Tick SimWorld::TickCount() {
    std::lock_guard lock(mutex_);
    // Each clock read costs tickReadCost of simulated time, so a loop that only polls the tick
    // still sees time pass.
    RunLocked(now_ + options_.tickReadCost, nullptr);
    // The tick is tickAtStart plus whole milliseconds: with now_ at 2.5 ms and tickAtStart at 100,
    // it is 102.
    return static_cast<platform::Tick>(options_.tickAtStart + static_cast<std::uint32_t>(now_ / kNanosPerMs));
}

std::uint64_t SimWorld::MicrosecondCount() {
    std::lock_guard lock(mutex_);
    RunLocked(now_ + options_.tickReadCost, nullptr);
    return now_ / 1000;
}

void SimWorld::Sleep(std::uint32_t ms) {
    std::lock_guard lock(mutex_);
    // Events due during the sleep run in order while the clock moves forward.
    RunLocked(now_ + Ms(ms), nullptr);
}

std::unique_ptr<platform::SerialDevice> SimWorld::Open(const std::string& path,
                                                       platform::SerialError* error) {
    std::lock_guard lock(mutex_);
    // The open cost is spent first, so an event in that span, such as the port vanishing, happens
    // before presence is checked.
    RunLocked(now_ + options_.portOpenCost, nullptr);
    platform::SerialError local;
    // local lets the code set the error through e whether or not the caller asked for it.
    platform::SerialError& e = error != nullptr ? *error : local;
    Line* line = nullptr;
    for (auto& l : lines_) {
        // No break: if two lines share a path, the one added last is used.
        if (l->path == path) line = l.get();
    }
    // An unknown path and an absent port both fail as NotFound, but only a known line counts the
    // failed open.
    if (line == nullptr || !line->farEnd->PortPresent()) {
        if (line != nullptr) ++line->stats.failedOpens;
        e = {platform::SerialError::Kind::NotFound, 2,
             path + ": cannot open the port (No such file or directory)"};
        return nullptr;
    }
    if (line->open) {
        ++line->stats.failedOpens;
        e = {platform::SerialError::Kind::Busy, 16, path + ": the port is busy or doesn't exist"};
        return nullptr;
    }
    // Bytes that reached a closed port were never taken in by the driver.
    while (!line->rx.empty() && line->rx.front().at <= now_) line->rx.pop_front();
    line->open = true;
    line->stats.open = true;
    ++line->stats.opens;
    line->farEnd->OnOpen(now_);
    // Success clears any error the caller passed in.
    e = platform::SerialError{};
    return std::make_unique<Device>(*this, *line);
}

std::size_t SimWorld::ArrivedLocked(const Line& line) const {
    std::size_t n = 0;
    for (const Timed& t : line.rx) {
        // rx is kept in arrival order, so the count stops at the first byte still on the wire.
        if (t.at > now_) break;
        ++n;
    }
    return n;
}

// Runs after every far-end event, so bytes a far end sends in the same event in which it vanishes
// are lost along with the rest.
void SimWorld::DropIfPortLost(Line& line) {
    const std::uint32_t epoch = line.farEnd->PortEpoch();
    if (epoch != line.epoch || !line.farEnd->PortPresent()) {
        // The device went away: whatever was in flight either way is gone with it.
        line.rx.clear();
        line.tx.clear();
        // Resetting both free times to now keeps bytes sent after the port returns from queuing
        // behind the lost ones.
        line.txFree = line.rxFree = now_;
        line.epoch = epoch;
    }
}

void SimWorld::ProcessEvent(Line& line, bool txByte) {
    // The Out object stamps the far end's replies from the event's own time.
    Out out(line, now_);
    if (txByte) {
        const Timed t = line.tx.front();
        line.tx.pop_front();
        line.farEnd->OnByte(now_, t.byte, out);
    } else {
        line.farEnd->OnTimer(now_, out);
    }
    DropIfPortLost(line);
}

// Advances now_ towards target, handling events in time order. With rxLine, it stops early with
// true once a byte for that line has arrived, or with false when that line's port goes. Without
// rxLine, it always returns false.
bool SimWorld::RunLocked(Nanos target, Line* rxLine) {
    // Holds the reader's epoch at the start, so a change during the run is noticed.
    const std::uint32_t rxEpoch = rxLine != nullptr ? rxLine->farEnd->PortEpoch() : 0;
    for (;;) {
        if (rxLine != nullptr && ArrivedLocked(*rxLine) > 0) return true;
        // A reader waits no longer once its device has gone.
        if (rxLine != nullptr && (rxLine->farEnd->PortEpoch() != rxEpoch || !rxLine->farEnd->PortPresent())) {
            return false;
        }
        // The earliest event: a byte reaching a far end, or a far end's timer. Bytes go first at equal times.
        Line* next = nullptr;
        bool nextIsTx = false;
        Nanos nextAt = 0;
        for (auto& l : lines_) {
            // A far end that is not Reading keeps its incoming bytes queued and out of the choice
            // until it reads again. Among byte deliveries at equal times, the first line in lines_
            // wins.
            if (!l->tx.empty() && l->farEnd->Reading() && (next == nullptr || l->tx.front().at < nextAt)) {
                next = l.get();
                nextIsTx = true;
                nextAt = l->tx.front().at;
            }
        }
        for (auto& l : lines_) {
            const std::optional<Nanos> t = l->farEnd->NextTimer();
            // A timer already in the past fires at now_, not earlier. The strict less-than makes a
            // byte delivery win over a timer at the same time.
            if (t && (next == nullptr || std::max(*t, now_) < nextAt)) {
                next = l.get();
                nextIsTx = false;
                nextAt = std::max(*t, now_);
            }
        }
        if (rxLine != nullptr && !rxLine->rx.empty()) {
            const Nanos arrival = rxLine->rx.front().at;
            // A byte for the reader that is due no later than the next event ends the run at its
            // arrival, so the program sees it before any later event happens.
            if (arrival <= target && (next == nullptr || arrival <= nextAt)) {
                now_ = std::max(now_, arrival);
                return true;
            }
        }
        if (next == nullptr || nextAt > target) {
            // With nothing due by target, the clock jumps straight to target.
            now_ = std::max(now_, target);
            return rxLine != nullptr && ArrivedLocked(*rxLine) > 0;
        }
        // The max keeps the clock from moving backwards, since a delivery stamped before now_ is
        // handled at now_.
        now_ = std::max(now_, nextAt);
        ProcessEvent(*next, nextIsTx);
    }
}

void ScriptedFarEnd::SendAt(Nanos at, std::string bytes) { sends_.emplace(at, std::move(bytes)); }

void ScriptedFarEnd::AbsentBetween(Nanos from, Nanos until) {
    absences_.emplace_back(from, until);
    UpdatePresence(lastTime_);  // an absence that has already begun takes effect now
}

std::string ScriptedFarEnd::ReceivedText() const {
    std::string s;
    // Every byte received so far, in arrival order, including those that came while the port was
    // absent.
    for (const Received& r : received_) s.push_back(static_cast<char>(r.byte));
    return s;
}

void ScriptedFarEnd::OnByte(Nanos now, std::uint8_t byte, LineOut& out) {
    UpdatePresence(now);
    // The byte is recorded before the onByte hook runs, and whether or not a hook is set.
    received_.push_back({now, byte});
    if (onByte) onByte(now, byte, out);
}

std::optional<Nanos> ScriptedFarEnd::NextTimer() const {
    std::optional<Nanos> next;
    // The earliest scheduled send is returned even when it is already due or past.
    if (!sends_.empty()) next = sends_.begin()->first;
    for (const auto& [from, until] : absences_) {
        for (Nanos edge : {from, until}) {
            // Only edges after lastTime_ count, so each absence wakes the world once at its start
            // and once at its end.
            if (edge > lastTime_ && (!next || edge < *next)) next = edge;
        }
    }
    return next;
}

void ScriptedFarEnd::OnTimer(Nanos now, LineOut& out) {
    UpdatePresence(now);
    while (!sends_.empty() && sends_.begin()->first <= now) {
        // Sends that fall due while the port is absent are discarded, not postponed.
        if (present_) out.Send(sends_.begin()->second);
        sends_.erase(sends_.begin());
    }
}

void ScriptedFarEnd::UpdatePresence(Nanos now) {
    // lastTime_ never goes backwards, so NextTimer skips edges that have already been handled.
    lastTime_ = std::max(lastTime_, now);
    bool present = true;
    for (const auto& [from, until] : absences_) {
        // Absence windows are half-open: with an absence from 100 to 200, the port is gone at 100
        // and back at 200.
        if (now >= from && now < until) present = false;
    }
    // The epoch rises only when the port goes absent, so a device opened before an absence stays
    // lost after the port comes back.
    if (present_ && !present) ++epoch_;
    present_ = present;
}

}  // namespace sim
