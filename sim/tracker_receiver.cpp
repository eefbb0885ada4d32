// The bootloader's YModem receiver: blocks, their answers, the receiver's faults and deadlines, and the image
// it keeps.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/sha256.h"
#include "sim/tracker_model_impl.h"

namespace sim {
namespace {

// --- YModem receiver
constexpr Nanos kFrameGapLimit = Ms(1000);        // a block that stops this long is dropped and NAKed
constexpr Nanos kTransferStallLimit = Ms(10000);  // a transfer that stops this long is cancelled
constexpr Nanos kQuietBeforeMenu = Ms(1000);  // after a cancel, input is dropped until the line is this quiet
// A download started by a stray "1" (one inside a command line that reached the menu), or one whose sender
// went away, sees text where a block should start; after this many such bytes in a row the receiver gives up
// and the menu is printed again, so that the next "1" is answered. Repeated keys of a slow answer stay below
// it.
constexpr int kStrayBytesBeforeMenu = 8;
constexpr Nanos kVanishDuringTransfer = Ms(5000);

std::uint16_t Crc16Xmodem(const std::uint8_t* data, std::size_t n) {
    std::uint16_t crc = 0;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= static_cast<std::uint16_t>(data[i] << 8);
        for (int b = 0; b < 8; ++b) {
            crc = (crc & 0x8000) != 0 ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021)
                                      : static_cast<std::uint16_t>(crc << 1);
        }
    }
    return crc;
}

}  // namespace

void TrackerModel::Impl::OnReceiverByte(Nanos now, std::uint8_t byte, LineOut& out) {
    rx.lastByte = now;
    if (rx.phase == Phase::Draining) return;
    if (rx.frameLength > 0) {
        rx.frame.push_back(byte);
        if (rx.frame.size() == rx.frameLength) {
            std::vector<std::uint8_t> frame = std::move(rx.frame);
            rx.frame.clear();
            rx.frameLength = 0;
            OnFrame(now, frame, out);
        }
        return;
    }
    const bool can = byte == kCan;
    if (byte == kSoh || byte == kStx) {
        rx.strayBytes = 0;
        rx.frame.clear();
        rx.frame.push_back(byte);
        rx.frameLength = 3 + (byte == kStx ? 1024 : 128) + (UsesCrc() ? 2 : 1);
    } else if (byte == kEot && rx.phase == Phase::Data) {
        OnEot(out);
    } else if (byte == kEot && rx.phase == Phase::EndBlock) {
        // The sender missed our answer to its EOT.
        SendByte(out, kAck);
        SendByte(out, static_cast<std::uint8_t>(config.startChar));
    } else if (can && rx.lastWasCan) {
        Cancel(now, out, false);  // the sender gave up
    } else if (!can && ++rx.strayBytes >= kStrayBytesBeforeMenu) {
        // Text where a block should start: a download nobody is sending. Before any block the menu comes
        // back at once; in the middle of an image the sender is told, and the menu follows the quiet.
        if (!rx.gotFirstBlock) return ShowMenu(now, out, false);
        return Cancel(now, out, true);
    }
    rx.lastWasCan = can;
}

void TrackerModel::Impl::OnFrame(Nanos now, const std::vector<std::uint8_t>& f, LineOut& out) {
    const std::size_t size = f[0] == kStx ? 1024 : 128;
    const std::uint8_t* data = f.data() + 3;
    const std::uint8_t number = f[1];
    bool intact = static_cast<std::uint8_t>(number + f[2]) == 0xFF;
    if (UsesCrc()) {
        const std::uint16_t crc = Crc16Xmodem(data, size);
        intact = intact && f[3 + size] == (crc >> 8) && f[4 + size] == (crc & 0xFF);
    } else {
        std::uint8_t sum = 0;
        for (std::size_t i = 0; i < size; ++i) sum = static_cast<std::uint8_t>(sum + data[i]);
        intact = intact && f[3 + size] == sum;
    }
    if (!intact) return Reject(now, out);

    if (rx.phase == Phase::Header || rx.phase == Phase::EndBlock) {
        if (number != 0) return Reject(now, out);
        if (rx.phase == Phase::EndBlock && data[0] == 0) return EndOfBatch(out);
        if (FaultAnswered(now, 0, out)) return;
        StartImage(data, size);
        rx.gotFirstBlock = true;
        rx.phase = Phase::Data;
        rx.expected = 1;
        rx.eots = 0;
        return AnswerHeader(out);
    }
    // Data phase.
    if (number == static_cast<std::uint8_t>(rx.expected)) {
        const std::uint64_t count = rx.expected;
        if (static_cast<int>(count) == config.faults.vanishDuringTransferAtBlock) {
            Vanish(now, kVanishDuringTransfer);
        }
        if (FaultAnswered(now, count, out, data, size)) return;
        Store(data, size);
        summary.images.back().blockTimes.push_back(now);
        ++rx.expected;
        if (!Streaming()) SendByte(out, kAck);
    } else if (number == static_cast<std::uint8_t>(rx.expected - 1)) {
        // The sender missed our answer and sent the last block again: take it once only.
        if (Streaming()) return;
        if (rx.expected == 1) return AnswerHeader(out);
        SendByte(out, kAck);
    } else {
        Reject(now, out);
    }
}

// Applies the receiver faults to block `count`; true when the fault answered the block in place of the
// usual answer. A single CAN keeps the block, so that the sender's repeat is a duplicate.
bool TrackerModel::Impl::FaultAnswered(Nanos now, std::uint64_t count, LineOut& out, const std::uint8_t* data,
                                       std::size_t size) {
    const TrackerFaults& f = config.faults;
    const auto n = static_cast<std::int64_t>(count);
    if (n == f.nakBlock && (f.nakTimes < 0 || rx.naksGiven < f.nakTimes)) {
        ++rx.naksGiven;
        SendByte(out, kNak);
        return true;
    }
    if (n == f.canCanAfterBlock) {
        Cancel(now, out, true);
        return true;
    }
    if (n == f.singleCanAfterBlock && !rx.singleCanGiven) {
        rx.singleCanGiven = true;
        if (data != nullptr) {
            Store(data, size);
            ++rx.expected;
        } else {
            return false;  // a CAN for the header is not among the switches' meanings
        }
        SendByte(out, kCan);
        return true;
    }
    return false;
}

void TrackerModel::Impl::AnswerHeader(LineOut& out) {
    if (!Streaming()) {
        SendByte(out, kAck);
        if (config.faults.ackTwiceAfterHeader) SendByte(out, kAck);
    }
    SendByte(out, static_cast<std::uint8_t>(config.startChar));
}

void TrackerModel::Impl::Reject(Nanos now, LineOut& out) {
    // A streaming sender does not repeat blocks, so a bad one ends the transfer.
    if (Streaming()) return Cancel(now, out, true);
    SendByte(out, kNak);
}

void TrackerModel::Impl::OnEot(LineOut& out) {
    if (rx.eots++ == 0) {
        SendByte(out, kNak);  // a lone EOT may be line noise: the sender confirms it with a second
        return;
    }
    ReceivedImage& image = summary.images.back();
    if (rx.sizeKnown && image.data.size() > image.announcedSize) image.data.resize(image.announcedSize);
    image.sha256 = platform::Sha256Hex(image.data.data(), image.data.size());
    rx.phase = Phase::EndBlock;
    SendByte(out, kAck);
    SendByte(out, static_cast<std::uint8_t>(config.startChar));
}

// "A=1,B=xyz" -> "A=0,B=0".
std::string TrackerModel::Impl::FactoryValues(const std::string& fields) {
    std::string out;
    std::size_t start = 0;
    while (start <= fields.size()) {
        std::size_t comma = fields.find(',', start);
        if (comma == std::string::npos) comma = fields.size();
        const std::string field = fields.substr(start, comma - start);
        const std::size_t eq = field.find('=');
        if (eq != std::string::npos) {
            if (!out.empty()) out += ',';
            out += field.substr(0, eq) + "=0";
        }
        start = comma + 1;
    }
    return out.empty() ? "RESET=0" : out;
}

void TrackerModel::Impl::EndOfBatch(LineOut& out) {
    summary.images.back().complete = true;
    if (config.upgradeResetsSettings) {
        config.firstFields = FactoryValues(config.firstFields);
        for (std::string& f : config.settingFields) f = FactoryValues(f);
        config.endFields = FactoryValues(config.endFields);
    }
    if (!Streaming()) SendByte(out, kAck);
    Enter(State::BootloaderMenu);
    Send(out, kMenu);
}

void TrackerModel::Impl::StartImage(const std::uint8_t* data, std::size_t size) {
    ReceivedImage image;
    image.mode = config.startChar;
    std::size_t i = 0;
    while (i < size && data[i] != 0) image.headerPath.push_back(static_cast<char>(data[i++]));
    ++i;
    while (i < size && data[i] != 0 && data[i] != ' ')
        image.headerSizeField.push_back(static_cast<char>(data[i++]));
    rx.sizeKnown = !image.headerSizeField.empty() &&
                   std::all_of(image.headerSizeField.begin(), image.headerSizeField.end(),
                               [](char c) { return c >= '0' && c <= '9'; });
    if (rx.sizeKnown) {
        for (char c : image.headerSizeField) image.announcedSize = image.announcedSize * 10 + (c - '0');
    }
    image.sha256 = platform::Sha256Hex(nullptr, 0);
    summary.images.push_back(std::move(image));
}

void TrackerModel::Impl::Store(const std::uint8_t* data, std::size_t size) {
    ReceivedImage& image = summary.images.back();
    image.data.insert(image.data.end(), data, data + size);
    image.blockSizes.push_back(static_cast<int>(size));
}

// Ends the transfer. Input is then dropped until the line has been quiet a while, so that the rest of a
// block in flight is not taken for menu keys.
void TrackerModel::Impl::Cancel(Nanos now, LineOut& out, bool sendCan) {
    if (sendCan) {
        SendByte(out, kCan);
        SendByte(out, kCan);
    }
    rx.phase = Phase::Draining;
    rx.frame.clear();
    rx.frameLength = 0;
    rx.lastByte = now;
}

// The receiver's own deadline: the end of a partial block, of a stalled transfer, or of the quiet after a
// cancel.
Nanos TrackerModel::Impl::ReceiverDeadline() const {
    if (state != State::Receiving) return kNever;
    if (rx.phase == Phase::Draining) return rx.lastByte + kQuietBeforeMenu;
    if (rx.frameLength > 0) return rx.lastByte + kFrameGapLimit;
    if (rx.gotFirstBlock) return rx.lastByte + kTransferStallLimit;
    return kNever;
}

void TrackerModel::Impl::OnReceiverDeadline(Nanos now, LineOut& out) {
    if (rx.phase == Phase::Draining) {
        Enter(State::BootloaderMenu);
        Send(out, kMenu);
    } else if (rx.frameLength > 0) {
        rx.frame.clear();
        rx.frameLength = 0;
        rx.lastByte = now;
        Reject(now, out);
    } else {
        Cancel(now, out, true);
    }
}
}  // namespace sim
