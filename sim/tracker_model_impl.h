// What the parts of the tracker model share: its state and the steps each part takes on the others' behalf.
// The application firmware, the bootloader and the event plumbing are tracker_model.cpp; the bootloader's
// YModem receiver is tracker_receiver.cpp. Internal to sim/.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/event_queue.h"
#include "sim/tracker_model.h"

namespace sim {

// The bootloader's menu, printed when it starts and again when a transfer ends.
inline constexpr std::string_view kMenu =
    "\r\nqk-950 boot\r\n 1: load new firmware\r\n 2: start the tracker\r\n> ";
inline constexpr Nanos kNever = std::numeric_limits<Nanos>::max();

struct TrackerModel::Impl {
    using Action = EventQueue::Action;

    TrackerConfig config;
    Nanos byteTime;
    State state = State::Application;
    TrackerSummary summary;
    std::vector<Received> record;

    EventQueue events;
    // Bumped whenever the tracker changes state: events of the previous state then do nothing.
    std::uint64_t phase = 0;
    // Bumped when a listing starts, so that a repeated request starts it over.
    std::uint64_t listing = 0;

    bool present = true;
    std::uint32_t epoch = 0;
    Nanos absentUntil = 0;  // kNever: for good

    // Application firmware
    std::string line;
    bool listPrepared = false;

    // YModem receiver
    enum class Phase { Header, Data, EndBlock, Draining };
    struct Receiver {
        Phase phase = Phase::Header;
        bool gotFirstBlock = false;
        std::uint64_t expected = 0;  // count of the next data block (0: header)
        int eots = 0;
        std::vector<std::uint8_t> frame;
        std::size_t frameLength = 0;
        Nanos lastByte = 0;
        int naksGiven = 0;
        bool singleCanGiven = false;
        bool lastWasCan = false;
        bool sizeKnown = false;
        int strayBytes = 0;  // bytes in a row, between blocks, that start no frame
    } rx;

    explicit Impl(TrackerConfig c) : config(std::move(c)), byteTime(ByteTime(config.baud)) {}

    // ---------- plumbing
    void At(Nanos at, Action action) { events.At(at, std::move(action)); }
    void AtInPhase(Nanos at, Action action);
    void Send(LineOut& out, std::string_view bytes) const;
    void SendByte(LineOut& out, std::uint8_t b) const;
    void Enter(State s);
    void Vanish(Nanos now, Nanos duration);

    // ---------- application firmware
    void OnApplicationByte(Nanos now, std::uint8_t byte, LineOut& out);
    bool Adopt(std::string_view body);
    void StartBootloader(Nanos now);
    void StartListing(Nanos now, LineOut& /*out*/);
    template <typename Pieces>
    void SendPieces(Nanos at, std::uint64_t gen, std::shared_ptr<Pieces> pieces, std::size_t index);
    void ScheduleText(Nanos at, std::uint64_t gen);

    // ---------- bootloader
    void ShowMenu(Nanos /*now*/, LineOut& out, bool started);
    void OnMenuByte(Nanos now, std::uint8_t byte);
    void StartReceiver(Nanos now);
    void SendAtInPhase(Nanos at, std::string bytes);
    void ScheduleStartChar(Nanos at);

    // ---------- YModem receiver
    bool UsesCrc() const { return static_cast<std::uint8_t>(config.startChar) != kNak; }
    bool Streaming() const { return config.startChar == 'G'; }
    void OnReceiverByte(Nanos now, std::uint8_t byte, LineOut& out);
    void OnFrame(Nanos now, const std::vector<std::uint8_t>& f, LineOut& out);
    bool FaultAnswered(Nanos now, std::uint64_t count, LineOut& out, const std::uint8_t* data = nullptr,
                       std::size_t size = 0);
    void AnswerHeader(LineOut& out);
    void Reject(Nanos now, LineOut& out);
    void OnEot(LineOut& out);
    static std::string FactoryValues(const std::string& fields);
    void EndOfBatch(LineOut& out);
    void StartImage(const std::uint8_t* data, std::size_t size);
    void Store(const std::uint8_t* data, std::size_t size);
    void Cancel(Nanos now, LineOut& out, bool sendCan);
    Nanos ReceiverDeadline() const;
    void OnReceiverDeadline(Nanos now, LineOut& out);

    // ---------- FarEnd
    void OnByte(Nanos now, std::uint8_t byte, LineOut& out);
    std::optional<Nanos> NextTimer() const;
    void OnTimer(Nanos now, LineOut& out);
};

}  // namespace sim
