#include "sim/pty_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sim {

volatile sig_atomic_t g_stop = 0;

namespace {

constexpr Nanos kNoTime = ~Nanos{0};
// While nobody has the port open, the master reports a hang-up at once, so we look again after this long.
constexpr Nanos kClosedPortPoll = sim::Ms(10);

// One pseudo-terminal pair, the master ours, the slave for the program under test; the link follows it.
class PtyPort {
public:
    PtyPort(const std::string& link) : link_(link) {}
    ~PtyPort() { Close(); }
    PtyPort(const PtyPort&) = delete;
    PtyPort& operator=(const PtyPort&) = delete;

    bool Create() {
        Close();
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        char name[128];
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
            ::ptsname_r(master_, name, sizeof name) != 0) {
            std::perror("qk950-sim: pseudo-terminal");
            Close();
            return false;
        }
        slave_ = name;
        // Raw from the start, so that nothing is echoed or translated before the program sets its own modes.
        const int s = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (s >= 0) {
            termios tio{};
            ::tcgetattr(s, &tio);
            ::cfmakeraw(&tio);
            ::tcsetattr(s, TCSANOW, &tio);
            ::close(s);
        }
        if (!link_.empty()) {
            const std::string tmp = link_ + ".new";
            ::unlink(tmp.c_str());
            if (::symlink(name, tmp.c_str()) != 0 || ::rename(tmp.c_str(), link_.c_str()) != 0) {
                std::perror("qk950-sim: --link");
                Close();
                return false;
            }
        }
        std::cout << "qk950-sim: port " << slave_ << (link_.empty() ? "" : " at " + link_) << std::endl;
        return true;
    }

    void Close() {
        if (master_ < 0) return;
        if (!link_.empty()) ::unlink(link_.c_str());
        ::close(master_);
        master_ = -1;
        std::cout << "qk950-sim: port absent" << std::endl;
    }

    int fd() const { return master_; }

private:
    std::string link_;
    std::string slave_;
    int master_ = -1;
};

// The speed of the line each received byte came at. A pseudo-terminal carries no speed of its own, but the
// program's side sets one on the slave, and QEMU's serial backend sets there whatever its guest programs
// into the emulated UART or adapter: a byte that left at another speed than the tracker's would reach a real
// tracker as garbage. The master reads the slave's settings, so no handle of ours keeps the slave open (that
// would hide the program's close from the hang-up check).
class LineSpeeds {
public:
    explicit LineSpeeds(std::uint32_t trackerBaud) : trackerBaud_(trackerBaud) {}

    // Called at once after each read, so that the speed is the one in force while the bytes came.
    void Record(int master, const std::uint8_t* data, std::size_t count) {
        termios tio{};
        const std::uint32_t baud = ::tcgetattr(master, &tio) == 0 ? Baud(::cfgetispeed(&tio)) : 0;
        bytesBySpeed_[baud] += count;
        if (baud == 0 || baud == trackerBaud_) return;
        wrongSpeedBytes_ += count;
        const std::size_t room = kWrongSpeedTextMax - std::min(kWrongSpeedTextMax, wrongSpeedText_.size());
        wrongSpeedText_.append(reinterpret_cast<const char*>(data), std::min(count, room));
    }

    // The summary's "line" member, with its leading comma.
    std::string Json() const {
        std::string j =
            ",\n  \"line\": {\"trackerBaud\": " + std::to_string(trackerBaud_) + ", \"bytesBySpeed\": {";
        bool first = true;
        for (const auto& [baud, bytes] : bytesBySpeed_) {
            j += (first ? "\"" : ", \"") + (baud == 0 ? std::string("unknown") : std::to_string(baud)) +
                 "\": " + std::to_string(bytes);
            first = false;
        }
        j += "}, \"wrongSpeedBytes\": " + std::to_string(wrongSpeedBytes_) + ", \"wrongSpeedText\": \"";
        for (const char ch : wrongSpeedText_) {
            const auto c = static_cast<unsigned char>(ch);
            if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
                j.push_back(ch);
            } else {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                j += buf;
            }
        }
        return j + "\"}";
    }

private:
    // The first bytes at a wrong speed are kept to be shown; echoed text is told from a block by them.
    static constexpr std::size_t kWrongSpeedTextMax = 4096;

    static std::uint32_t Baud(speed_t s) {
        static const std::pair<speed_t, std::uint32_t> kSpeeds[] = {
            {B50, 50},           {B75, 75},         {B110, 110},         {B134, 134},
            {B150, 150},         {B200, 200},       {B300, 300},         {B600, 600},
            {B1200, 1200},       {B1800, 1800},     {B2400, 2400},       {B4800, 4800},
            {B9600, 9600},       {B19200, 19200},   {B38400, 38400},     {B57600, 57600},
            {B115200, 115200},   {B230400, 230400}, {B460800, 460800},   {B500000, 500000},
            {B576000, 576000},   {B921600, 921600}, {B1000000, 1000000}, {B2000000, 2000000},
            {B4000000, 4000000},
        };
        for (const auto& [code, baud] : kSpeeds) {
            if (code == s) return baud;
        }
        return 0;
    }

    std::uint32_t trackerBaud_;
    std::map<std::uint32_t, std::uint64_t> bytesBySpeed_;
    std::uint64_t wrongSpeedBytes_ = 0;
    std::string wrongSpeedText_;
};

class Server final : public sim::LineOut {
public:
    explicit Server(Options& o) : options_(o), model_(o.config), port_(o.link) {
        byteTime_ = o.baud != 0 ? sim::ByteTime(o.baud) : 0;
    }

    int Run() {
        while (g_stop == 0) {
            UpdatePort();
            const Nanos now = Now();
            RunEvents(now);
            Flush(now);
            Wait();
        }
        if (!options_.summary.empty()) {
            std::string json = model_.SummaryJson();
            json.insert(json.rfind("\n}"), speeds_.Json());
            std::ofstream out(options_.summary, std::ios::trunc);
            out << json;
            if (!out) {
                std::cerr << "qk950-sim: cannot write " << options_.summary << "\n";
                return 1;
            }
        }
        return 0;
    }

    // sim::LineOut: bytes the model sends at the time of the event being run.
    void Send(const std::uint8_t* data, std::size_t count) override {
        for (std::size_t i = 0; i < count; ++i) {
            const Nanos at = byteTime_ != 0 ? sim::PacedArrival(eventTime_, byteTime_, outFree_) : eventTime_;
            out_.push_back({at, data[i]});
        }
    }

private:
    struct Timed {
        Nanos at;
        std::uint8_t byte;
    };

    Nanos Now() const {
        return static_cast<Nanos>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start_)
                .count());
    }

    void UpdatePort() {
        const bool present = model_.PortPresent();
        if (!present && port_.fd() >= 0) {
            port_.Close();
            DropPending();
        } else if (present && (port_.fd() < 0 || epoch_ != model_.PortEpoch())) {
            DropPending();
            if (!port_.Create()) g_stop = 1;
            epoch_ = model_.PortEpoch();
            slaveOpen_ = false;
        }
    }

    void DropPending() {
        in_.clear();
        out_.clear();
    }

    // Bytes from the program and the model's timers, in time order, up to now.
    void RunEvents(Nanos now) {
        for (;;) {
            const std::optional<Nanos> timer = model_.NextTimer();
            const Nanos nextIn = in_.empty() ? kNoTime : in_.front().at;
            const Nanos nextTimer = timer ? std::max(*timer, lastEvent_) : kNoTime;
            const Nanos next = std::min(nextIn, nextTimer);
            if (next == kNoTime || next > now) return;
            eventTime_ = lastEvent_ = next;
            if (nextIn <= nextTimer) {
                const std::uint8_t b = in_.front().byte;
                in_.pop_front();
                model_.OnByte(next, b, *this);
            } else {
                model_.OnTimer(next, *this);
            }
            UpdatePort();
        }
    }

    void Flush(Nanos now) {
        if (port_.fd() < 0 || !slaveOpen_) {
            // Nobody has the port open: like a real line, what the tracker sends now is lost.
            while (!out_.empty() && out_.front().at <= now) out_.pop_front();
            return;
        }
        std::string chunk;
        for (const Timed& t : out_) {
            if (t.at > now) break;
            chunk.push_back(static_cast<char>(t.byte));
        }
        if (chunk.empty()) return;
        const ssize_t n = ::write(port_.fd(), chunk.data(), chunk.size());
        if (n > 0) out_.erase(out_.begin(), out_.begin() + n);
    }

    void Wait() {
        Nanos wake = kNoTime;
        if (const auto t = model_.NextTimer()) wake = std::max(*t, lastEvent_);
        if (!in_.empty()) wake = std::min(wake, in_.front().at);
        const bool outDue = !out_.empty() && out_.front().at <= Now();
        if (!out_.empty() && !outDue) wake = std::min(wake, out_.front().at);
        if (port_.fd() < 0 || !slaveOpen_) wake = std::min(wake, Now() + kClosedPortPoll);

        pollfd pfd{port_.fd(), static_cast<short>(POLLIN | (outDue && slaveOpen_ ? POLLOUT : 0)), 0};
        timespec ts{};
        timespec* timeout = nullptr;
        if (wake != kNoTime) {
            const Nanos now = Now();
            const Nanos left = wake > now ? wake - now : 0;
            ts.tv_sec = static_cast<time_t>(left / 1'000'000'000ULL);
            ts.tv_nsec = static_cast<long>(left % 1'000'000'000ULL);
            timeout = &ts;
        }
        sigset_t unblocked;
        sigemptyset(&unblocked);
        if (port_.fd() >= 0 && slaveOpen_) {
            if (::ppoll(&pfd, 1, timeout, &unblocked) <= 0) return;
        } else {
            // A master without an open slave reports a hang-up at once; sleep instead, then look.
            ::ppoll(nullptr, 0, timeout, &unblocked);
            if (port_.fd() < 0) return;
            pfd.events = POLLIN;
            ::poll(&pfd, 1, 0);
        }
        slaveOpen_ = (pfd.revents & POLLHUP) == 0;
        if ((pfd.revents & POLLIN) != 0) Read();
    }

    void Read() {
        std::uint8_t buf[4096];
        const ssize_t n = ::read(port_.fd(), buf, sizeof buf);
        if (n <= 0) return;
        speeds_.Record(port_.fd(), buf, static_cast<std::size_t>(n));
        const Nanos now = Now();
        for (ssize_t i = 0; i < n; ++i) {
            const Nanos at =
                byteTime_ != 0 ? sim::PacedArrival(now, byteTime_, inFree_) : std::max(now, lastEvent_);
            in_.push_back({at, buf[i]});
        }
    }

    Options& options_;
    sim::TrackerModel model_;
    PtyPort port_;
    LineSpeeds speeds_{options_.config.baud};
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    Nanos byteTime_ = 0;
    std::deque<Timed> in_;
    std::deque<Timed> out_;
    Nanos inFree_ = 0;
    Nanos outFree_ = 0;
    Nanos eventTime_ = 0;
    Nanos lastEvent_ = 0;
    std::uint32_t epoch_ = 0;
    bool slaveOpen_ = false;
};

}  // namespace

int Serve(Options& options) {
    Server server(options);
    return server.Run();
}

}  // namespace sim
