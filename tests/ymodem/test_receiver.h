// A small YModem receiver on a simulated line, with switches for the ways a receiver can answer badly. It
// records every frame as it arrived, so tests can check framing, numbering and timing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/sim_world.h"
#include "ymodem/ymodem_tx.h"

namespace ymodem_test {

inline constexpr std::uint8_t kSoh = 0x01, kStx = 0x02, kEot = 0x04, kAck = 0x06, kNak = 0x15, kCan = 0x18;

struct ReceiverOptions {
    char startChar = 'C';
    sim::Nanos startInterval =
        sim::Ms(100);              // the start character is repeated this often until a block comes
    std::string noiseBeforeStart;  // sent once, before the first start character
    int nakBlock = -1;             // sender's block number (0 = header) to NAK...
    int nakTimes = 0;              // ...this many times; -1: always
    int canCanBlock = -1;          // answer this block with CAN CAN...
    bool canCanEveryTime = false;  // ...every time it arrives (else once, then fall silent)
    int singleCanBlock = -1;       // answer this block with one CAN (streaming: the block counts)
    int menuTextBlock = -1;        // answer this block with bootloader menu text, then fall silent
    int askCrcBlock = -1;          // in sum mode, answer this block with 'C' instead of ACK
    bool ackTwiceAfterHeader = false;
    bool ackFirstEot = false;  // accept the first EOT instead of NAKing it
    // How long the start character after the header and after the final EOT comes after the ACK: a
    // bootloader that erases its flash first.
    sim::Nanos restartDelay = 0;
};

struct Frame {
    sim::Nanos at = 0;  // when its first byte arrived
    std::uint8_t kind = 0;
    int number = -1;  // the number byte, -1 for EOT
    int fieldSize = 0;
    bool checkOk = false;
    bool crc = false;
};

class TestReceiver final : public sim::FarEnd {
public:
    // startChar 'N' stands for NAK (8-bit sums).
    explicit TestReceiver(ReceiverOptions options = {}) : o_(options), crc_(options.startChar != 'N') {}

    std::vector<Frame> frames;
    std::string headerPath;
    std::string headerSize;
    std::vector<std::uint8_t> data;  // data fields of the accepted data blocks, fill included
    bool complete = false;           // the end-of-batch block arrived

    int CountFrames(int number) const {
        int n = 0;
        for (const Frame& f : frames) n += f.number == number ? 1 : 0;
        return n;
    }

    void OnByte(sim::Nanos now, std::uint8_t byte, sim::LineOut& out) override {
        if (state_ == State::Done) return;
        if (buffer_.empty()) {
            if (byte == kEot) return OnEot(now, out);
            if (byte != kSoh && byte != kStx) return;  // line noise between frames
            frameAt_ = now;
            started_ = true;
        }
        buffer_.push_back(byte);
        const std::size_t field = buffer_[0] == kStx ? 1024 : 128;
        if (buffer_.size() == 3 + field + (crc_ ? 2 : 1)) OnFrame(now, out, field);
    }

    std::optional<sim::Nanos> NextTimer() const override {
        if (delayedStartAt_) return delayedStartAt_;
        if (started_ || state_ == State::Done) return std::nullopt;
        return nextStart_;
    }
    void OnTimer(sim::Nanos now, sim::LineOut& out) override {
        if (delayedStartAt_) {
            delayedStartAt_.reset();
            return SendStart(out);
        }
        if (!o_.noiseBeforeStart.empty() && !noiseSent_) {
            out.Send(o_.noiseBeforeStart);
            noiseSent_ = true;
        }
        SendStart(out);
        nextStart_ = now + o_.startInterval;
    }

private:
    enum class State { Header, Data, Final, Done };

    void SendStart(sim::LineOut& out) {
        const std::uint8_t c = o_.startChar == 'N' ? kNak : static_cast<std::uint8_t>(o_.startChar);
        Send(out, {c});
    }
    // A receiver that has cancelled still takes bytes in, but says nothing more.
    void Send(sim::LineOut& out, std::initializer_list<std::uint8_t> bytes) {
        if (!silent_) out.Send(std::data(bytes), bytes.size());
    }
    bool Streaming() const { return o_.startChar == 'G'; }
    void SendRestart(sim::Nanos now, sim::LineOut& out) {
        if (o_.restartDelay == 0) return SendStart(out);
        delayedStartAt_ = now + o_.restartDelay;
    }

    void OnEot(sim::Nanos now, sim::LineOut& out) {
        frames.push_back({now, kEot, -1, 0, true, crc_});
        if (state_ != State::Data) return;
        if (!o_.ackFirstEot && !eotNaked_) {
            eotNaked_ = true;
            Send(out, {kNak});
            return;
        }
        state_ = State::Final;
        Send(out, {kAck});
        SendRestart(now, out);
    }

    void OnFrame(sim::Nanos now, sim::LineOut& out, std::size_t field) {
        Frame f{frameAt_, buffer_[0], buffer_[1], static_cast<int>(field), false, crc_};
        const std::uint8_t* d = buffer_.data() + 3;
        if (crc_) {
            const std::uint16_t crc = ymodem::Crc16(d, field);
            f.checkOk = buffer_[3 + field] == (crc >> 8) && buffer_[4 + field] == (crc & 0xFF);
        } else {
            std::uint8_t sum = 0;
            for (std::size_t i = 0; i < field; ++i) sum = static_cast<std::uint8_t>(sum + d[i]);
            f.checkOk = buffer_[3 + field] == sum;
        }
        const bool numberOk = (buffer_[1] ^ buffer_[2]) == 0xFF;
        frames.push_back(f);
        std::vector<std::uint8_t> frame;
        frame.swap(buffer_);
        if (!f.checkOk || !numberOk) return Send(out, {kNak});

        const int block = state_ == State::Data ? expected_ : 0;
        if (state_ == State::Data && f.number != (expected_ & 0xFF)) return Send(out, {kNak});

        if (block == o_.nakBlock && (o_.nakTimes < 0 || naks_ < o_.nakTimes)) {
            ++naks_;
            return Send(out, {kNak});
        }
        if (block == o_.canCanBlock && state_ == State::Data) {
            Send(out, {kCan, kCan});
            silent_ = !o_.canCanEveryTime;
            return;
        }
        if (block == o_.menuTextBlock && state_ == State::Data) {
            out.Send("\r\n 1: load new firmware\r\n 2: start the tracker\r\n> ");
            silent_ = true;
            return;
        }
        if (block == o_.singleCanBlock && state_ == State::Data && !singleCanSent_) {
            singleCanSent_ = true;
            Send(out, {kCan});
            if (!Streaming()) return;
        } else if (block == o_.askCrcBlock && !crc_ && state_ == State::Data) {
            crc_ = true;
            return Send(out, {'C'});
        }
        const std::uint8_t* field0 = frame.data() + 3;
        switch (state_) {
            case State::Header: {
                headerPath = reinterpret_cast<const char*>(field0);
                headerSize = reinterpret_cast<const char*>(field0 + headerPath.size() + 1);
                state_ = State::Data;
                if (!Streaming()) Send(out, {kAck});
                if (o_.ackTwiceAfterHeader) Send(out, {kAck});
                SendRestart(now, out);
                break;
            }
            case State::Data:
                data.insert(data.end(), field0, field0 + field);
                ++expected_;
                if (!Streaming()) Send(out, {kAck});
                break;
            case State::Final:
                complete = true;
                state_ = State::Done;
                if (!Streaming()) Send(out, {kAck});
                break;
            case State::Done:
                break;
        }
    }

    ReceiverOptions o_;
    bool crc_;
    State state_ = State::Header;
    std::vector<std::uint8_t> buffer_;
    sim::Nanos frameAt_ = 0;
    sim::Nanos nextStart_ = sim::Ms(50);
    std::optional<sim::Nanos> delayedStartAt_;
    bool started_ = false;
    bool noiseSent_ = false;
    bool eotNaked_ = false;
    bool silent_ = false;
    bool singleCanSent_ = false;
    int expected_ = 1;
    int naks_ = 0;
};

}  // namespace ymodem_test
