#include "sim/tracker_model.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string_view>
#include <utility>

#include "platform/sha256.h"

namespace sim {
namespace {

// --- application firmware
constexpr std::string_view kCommandHeader = "FRC,";
constexpr std::string_view kSettingHeader = "FRS,";
constexpr std::string_view kReportHeader = "FRs,";
constexpr std::string_view kAnyChecksum = "QQ";
constexpr std::string_view kEnterBootloaderCode = "LM";
constexpr std::string_view kListCode = "L0";
constexpr std::string_view kListPrepareBody = "3,0,OO=20";  // the first of the request pair
constexpr std::size_t kMaxLine = 1024;                      // longer lines are garbage; the rest is dropped
constexpr Nanos kCommandTurnaround = Ms(20);                // from a request's line end to the first report
constexpr Nanos kPauseInsideReport = Ms(150);
constexpr Nanos kTextWithoutReportsPeriod = Ms(2000);
constexpr std::string_view kNoiseLine =
    "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A\r\n";
constexpr std::string_view kTextLine = "gsm: searching for network\r\n";

// --- bootloader. None of its texts holds 'C', 'G' or NAK, which a sender would take for a start character,
// and the menu does not hold the word the program waits for after "1".
constexpr std::string_view kMenu = "\r\nqk-950 boot\r\n 1: load new firmware\r\n 2: start the tracker\r\n> ";
constexpr std::string_view kAnswerHead = "\r\nwaiting for the image (ymodem). press a to ";
constexpr std::string_view kAnswerWord = "abort";
constexpr std::string_view kAnswerWordCapital = "Abort";
constexpr std::string_view kAnswerTail = "\r\n";
constexpr std::string_view kNoiseBeforeStart = "flash erased, ready\r\n";
constexpr Nanos kKeyAnswerDelay = Ms(10);
constexpr Nanos kSplitAnswerGap = Ms(300);
constexpr Nanos kNoiseBeforeStartDelay = Ms(500);
constexpr Nanos kFirstStartCharDelay = Ms(1000);
constexpr Nanos kStartCharPeriod = Ms(1000);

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
constexpr Nanos kNever = std::numeric_limits<Nanos>::max();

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

std::string XorChecksum(std::string_view text) {
    unsigned x = 0;
    for (char c : text) x ^= static_cast<unsigned char>(c);
    char buf[3];
    std::snprintf(buf, sizeof buf, "%02X", x & 0xFFu);
    return buf;
}

// A command line is "<text>*<checksum>!": accepted with "QQ" or the right XOR of everything before "*".
bool ChecksumAccepted(std::string_view line) {
    const std::size_t star = line.rfind('*');
    if (star == std::string_view::npos || line.size() != star + 4 || line.back() != '!') return false;
    const std::string_view sum = line.substr(star + 1, 2);
    return sum == kAnyChecksum || sum == XorChecksum(line.substr(0, star));
}

// The fields of a command after its header and identity, without "*CS!".
std::string_view CommandBody(std::string_view line) {
    const std::size_t firstComma = line.find(',');
    const std::size_t secondComma = line.find(',', firstComma + 1);
    const std::size_t star = line.rfind('*');
    if (secondComma == std::string_view::npos || star == std::string_view::npos || star < secondComma)
        return {};
    return line.substr(secondComma + 1, star - secondComma - 1);
}

std::string Report(const std::string& identity, int kind, int number, const std::string& fields) {
    std::string body = std::string(kReportHeader) + identity + "," + std::to_string(kind) + "," +
                       std::to_string(number) + "," + fields;
    return body + "*" + XorChecksum(body) + "!\r\n";
}

}  // namespace

std::vector<std::string> GenerateSettingFields(int count) {
    static constexpr const char* kNames[] = {"APN", "SRV", "PRT", "INT", "SPD",
                                             "ODO", "TZ",  "PWD", "IGN", "GEO"};
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(std::max(count, 0)));
    for (int i = 1; i <= count; ++i) {
        const char* name = kNames[i % 10];
        out.push_back(std::string(name) + std::to_string(i) + "=" + std::to_string((i * 37) % 1000) + ",E" +
                      std::to_string(i) + "=" + std::to_string(i % 2));
    }
    return out;
}

struct TrackerModel::Impl {
    using Action = std::function<void(Nanos, LineOut&)>;

    TrackerConfig config;
    Nanos byteTime;
    State state = State::Application;
    TrackerSummary summary;
    std::vector<Received> record;

    // Own events, in time order; equal times keep their order of scheduling.
    std::map<std::pair<Nanos, std::uint64_t>, Action> events;
    std::uint64_t eventSeq = 0;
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

    void At(Nanos at, Action action) { events.emplace(std::make_pair(at, eventSeq++), std::move(action)); }

    // An action that only runs if the tracker is still in the state it was scheduled in.
    void AtInPhase(Nanos at, Action action) {
        At(at, [this, p = phase, action = std::move(action)](Nanos now, LineOut& out) {
            if (p == phase) action(now, out);
        });
    }

    void Send(LineOut& out, std::string_view bytes) const {
        if (present) out.Send(bytes);
    }
    void SendByte(LineOut& out, std::uint8_t b) const {
        if (present) out.Send(&b, 1);
    }

    void Enter(State s) {
        state = s;
        ++phase;
        line.clear();
        listPrepared = false;
    }

    void Vanish(Nanos now, Nanos duration) {
        if (present) ++epoch;
        present = false;
        absentUntil = duration == kNever ? kNever : std::max(absentUntil, now + duration);
        if (absentUntil != kNever) {
            const Nanos until = absentUntil;
            At(until, [this, until](Nanos, LineOut&) {
                if (absentUntil == until) present = true;
            });
        }
    }

    // ---------- application firmware

    void OnApplicationByte(Nanos now, std::uint8_t byte, LineOut& out) {
        if (byte != '\n') {
            if (line.size() < kMaxLine) line.push_back(static_cast<char>(byte));
            return;
        }
        std::string text = std::move(line);
        line.clear();
        if (!text.empty() && text.back() == '\r') text.pop_back();
        // A menu key or other stray bytes may stand before the header.
        const std::size_t c = text.find(kCommandHeader);
        const std::size_t s = text.find(kSettingHeader);
        const std::size_t start = std::min(c, s);
        if (start == std::string::npos) return;
        text.erase(0, start);
        summary.commands.push_back(text);
        if (!ChecksumAccepted(text)) return;
        const std::string_view body = CommandBody(text);
        if (text.starts_with(kCommandHeader)) {
            if (body == kEnterBootloaderCode) {
                StartBootloader(now);
            } else if (body == kListCode && listPrepared) {
                listPrepared = false;
                StartListing(now, out);
            }
        } else if (body == kListPrepareBody) {
            listPrepared = true;
        } else {
            summary.restoreLines.push_back(text);
            summary.restoreLineTimes.push_back(now);
            if (Adopt(body)) ++summary.restoreLinesAdopted;
        }
    }

    // A restore line's "<kind>,<number>,<fields>" replaces the fields of the report it names.
    bool Adopt(std::string_view body) {
        const std::size_t c1 = body.find(',');
        const std::size_t c2 = c1 == std::string_view::npos ? c1 : body.find(',', c1 + 1);
        if (c2 == std::string_view::npos) return false;
        const std::string kind(body.substr(0, c1));
        const std::string number(body.substr(c1 + 1, c2 - c1 - 1));
        const std::string fields(body.substr(c2 + 1));
        const int settings = static_cast<int>(config.settingFields.size());
        if (kind == "1" && number == "0") {
            config.firstFields = fields;
        } else if (kind == "2") {
            config.endFields = fields;
        } else if (kind == "0" && !number.empty() && number.size() < 7 &&
                   number.find_first_not_of("0123456789") == std::string::npos && std::stoi(number) >= 1 &&
                   std::stoi(number) <= settings) {
            config.settingFields[static_cast<std::size_t>(std::stoi(number) - 1)] = fields;
        } else {
            return false;
        }
        return true;
    }

    void StartBootloader(Nanos now) {
        Enter(State::StartingBootloader);
        AtInPhase(now + config.bootloaderStartDelay, [this](Nanos t, LineOut& o) { ShowMenu(t, o, true); });
    }

    void StartListing(Nanos now, LineOut& /*out*/) {
        const std::uint64_t gen = ++listing;
        const TrackerFaults& f = config.faults;
        if (f.silent) return;
        if (f.textWithoutReports) {
            ScheduleText(now + kCommandTurnaround, gen);
            return;
        }
        ++summary.listings;
        // The listing as pieces on the wire, each with the pause that follows it.
        std::vector<std::pair<std::string, Nanos>> pieces;
        std::vector<std::string> reports;
        reports.push_back(Report(config.identity, 1, f.firstReportWithoutMarker ? 1 : 0, config.firstFields));
        const int settings = static_cast<int>(config.settingFields.size());
        for (int i = 0; i < settings; ++i) {
            reports.push_back(
                Report(config.identity, 0, i + 1, config.settingFields[static_cast<std::size_t>(i)]));
        }
        if (!f.noEndReport) reports.push_back(Report(config.identity, 2, settings + 1, config.endFields));
        const bool firstListing = summary.listings == 1;
        for (int i = 0; i < static_cast<int>(reports.size()); ++i) {
            const std::string& r = reports[static_cast<std::size_t>(i)];
            for (int copy = 0; copy < (i == f.repeatReport ? 2 : 1); ++copy) {
                if (i == f.pauseInsideReport && copy == 0 && firstListing) {
                    pieces.emplace_back(r.substr(0, r.size() / 2), kPauseInsideReport);
                    pieces.emplace_back(r.substr(r.size() / 2), 0);
                } else {
                    pieces.emplace_back(r, 0);
                }
                if (f.noiseBetweenReports) pieces.emplace_back(std::string(kNoiseLine), 0);
            }
            if (i == f.unsolicitedAfterReport) pieces.emplace_back(Report(config.identity, 7, 0, "1,0,0"), 0);
        }
        SendPieces(now + kCommandTurnaround, gen, std::make_shared<decltype(pieces)>(std::move(pieces)), 0);
    }

    template <typename Pieces>
    void SendPieces(Nanos at, std::uint64_t gen, std::shared_ptr<Pieces> pieces, std::size_t index) {
        AtInPhase(at, [this, gen, pieces, index](Nanos now, LineOut& out) {
            if (gen != listing) return;
            const auto& [bytes, pause] = (*pieces)[index];
            Send(out, bytes);
            if (index + 1 < pieces->size())
                SendPieces(now + bytes.size() * byteTime + pause, gen, pieces, index + 1);
        });
    }

    void ScheduleText(Nanos at, std::uint64_t gen) {
        AtInPhase(at, [this, gen](Nanos now, LineOut& out) {
            if (gen != listing) return;
            Send(out, kTextLine);
            ScheduleText(now + kTextWithoutReportsPeriod, gen);
        });
    }

    // ---------- bootloader

    void ShowMenu(Nanos /*now*/, LineOut& out, bool started) {
        Enter(State::BootloaderMenu);
        if (started) ++summary.bootloaderEntries;
        Send(out, kMenu);
    }

    void OnMenuByte(Nanos now, std::uint8_t byte) {
        const TrackerFaults& f = config.faults;
        if (byte == '1') {
            if (f.bootAnswer == TrackerFaults::BootAnswer::Never) return;
            ++summary.keyOnes;
            StartReceiver(now);
        } else if (byte == '2') {
            ++summary.restarts;
            if (f.vanishOnRestartForGood) {
                Enter(State::Gone);
                Vanish(now, kNever);
                return;
            }
            Enter(State::Restarting);
            if (f.vanishOnRestart > 0) Vanish(now, f.vanishOnRestart);
            AtInPhase(now + config.restartDelay, [this](Nanos, LineOut&) { Enter(State::Application); });
        }
    }

    void StartReceiver(Nanos now) {
        Enter(State::Receiving);
        rx = Receiver{};
        rx.lastByte = now;
        const TrackerFaults& f = config.faults;
        const Nanos answerAt = now + kKeyAnswerDelay;
        std::string word(f.bootAnswer == TrackerFaults::BootAnswer::CapitalAbort ? kAnswerWordCapital
                                                                                 : kAnswerWord);
        Nanos lastText = answerAt;
        if (f.bootAnswer == TrackerFaults::BootAnswer::SplitAbort) {
            SendAtInPhase(answerAt, std::string(kAnswerHead) + word.substr(0, 2));
            lastText = answerAt + kSplitAnswerGap;
            SendAtInPhase(lastText, word.substr(2) + std::string(kAnswerTail));
        } else {
            std::string answer(kAnswerHead);
            if (f.bootAnswer == TrackerFaults::BootAnswer::ZeroBeforeAbort) answer.push_back('\0');
            SendAtInPhase(answerAt, answer + word + std::string(kAnswerTail));
        }
        if (f.noiseBeforeStart)
            SendAtInPhase(lastText + kNoiseBeforeStartDelay, std::string(kNoiseBeforeStart));
        ScheduleStartChar(lastText + kFirstStartCharDelay);
    }

    void SendAtInPhase(Nanos at, std::string bytes) {
        AtInPhase(at, [this, bytes = std::move(bytes)](Nanos, LineOut& out) { Send(out, bytes); });
    }

    void ScheduleStartChar(Nanos at) {
        AtInPhase(at, [this](Nanos now, LineOut& out) {
            if (rx.gotFirstBlock || rx.phase != Phase::Header) return;
            SendByte(out, static_cast<std::uint8_t>(config.startChar));
            ScheduleStartChar(now + kStartCharPeriod);
        });
    }

    // ---------- YModem receiver

    bool UsesCrc() const { return static_cast<std::uint8_t>(config.startChar) != kNak; }
    bool Streaming() const { return config.startChar == 'G'; }

    void OnReceiverByte(Nanos now, std::uint8_t byte, LineOut& out) {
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

    void OnFrame(Nanos now, const std::vector<std::uint8_t>& f, LineOut& out) {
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
    bool FaultAnswered(Nanos now, std::uint64_t count, LineOut& out, const std::uint8_t* data = nullptr,
                       std::size_t size = 0) {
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

    void AnswerHeader(LineOut& out) {
        if (!Streaming()) {
            SendByte(out, kAck);
            if (config.faults.ackTwiceAfterHeader) SendByte(out, kAck);
        }
        SendByte(out, static_cast<std::uint8_t>(config.startChar));
    }

    void Reject(Nanos now, LineOut& out) {
        // A streaming sender does not repeat blocks, so a bad one ends the transfer.
        if (Streaming()) return Cancel(now, out, true);
        SendByte(out, kNak);
    }

    void OnEot(LineOut& out) {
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
    static std::string FactoryValues(const std::string& fields) {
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

    void EndOfBatch(LineOut& out) {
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

    void StartImage(const std::uint8_t* data, std::size_t size) {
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

    void Store(const std::uint8_t* data, std::size_t size) {
        ReceivedImage& image = summary.images.back();
        image.data.insert(image.data.end(), data, data + size);
        image.blockSizes.push_back(static_cast<int>(size));
    }

    // Ends the transfer. Input is then dropped until the line has been quiet a while, so that the rest of a
    // block in flight is not taken for menu keys.
    void Cancel(Nanos now, LineOut& out, bool sendCan) {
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
    Nanos ReceiverDeadline() const {
        if (state != State::Receiving) return kNever;
        if (rx.phase == Phase::Draining) return rx.lastByte + kQuietBeforeMenu;
        if (rx.frameLength > 0) return rx.lastByte + kFrameGapLimit;
        if (rx.gotFirstBlock) return rx.lastByte + kTransferStallLimit;
        return kNever;
    }

    void OnReceiverDeadline(Nanos now, LineOut& out) {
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

    // ---------- FarEnd

    void OnByte(Nanos now, std::uint8_t byte, LineOut& out) {
        record.push_back({now, byte});
        switch (state) {
            case State::Application:
                OnApplicationByte(now, byte, out);
                break;
            case State::BootloaderMenu:
                OnMenuByte(now, byte);
                break;
            case State::Receiving:
                OnReceiverByte(now, byte, out);
                break;
            case State::StartingBootloader:  // a key before the bootloader runs is lost
            case State::Restarting:
            case State::Gone:
                break;
        }
    }

    std::optional<Nanos> NextTimer() const {
        Nanos next = ReceiverDeadline();
        if (!events.empty()) next = std::min(next, events.begin()->first.first);
        if (next == kNever) return std::nullopt;
        return next;
    }

    void OnTimer(Nanos now, LineOut& out) {
        while (!events.empty() && events.begin()->first.first <= now) {
            Action action = std::move(events.begin()->second);
            events.erase(events.begin());
            action(now, out);
        }
        if (ReceiverDeadline() <= now) OnReceiverDeadline(now, out);
    }
};

TrackerModel::TrackerModel(TrackerConfig config) : impl_(std::make_unique<Impl>(std::move(config))) {
    Impl& m = *impl_;
    if (m.config.faults.absentAtStart > 0) {
        m.present = false;
        m.absentUntil = m.config.faults.absentAtStart;
        m.At(m.absentUntil, [&m](Nanos, LineOut&) {
            if (m.absentUntil == m.config.faults.absentAtStart) m.present = true;
        });
    }
    if (m.config.startInBootloader) {
        m.Enter(State::StartingBootloader);
        m.AtInPhase(0, [&m](Nanos t, LineOut& o) { m.ShowMenu(t, o, true); });
    }
}

TrackerModel::~TrackerModel() = default;

void TrackerModel::OnByte(Nanos now, std::uint8_t byte, LineOut& out) { impl_->OnByte(now, byte, out); }
std::optional<Nanos> TrackerModel::NextTimer() const { return impl_->NextTimer(); }
void TrackerModel::OnTimer(Nanos now, LineOut& out) { impl_->OnTimer(now, out); }
bool TrackerModel::PortPresent() const { return impl_->present; }
std::uint32_t TrackerModel::PortEpoch() const { return impl_->epoch; }
void TrackerModel::OnOpen(Nanos /*now*/) {}
void TrackerModel::OnClose(Nanos /*now*/) {}
TrackerModel::State TrackerModel::state() const { return impl_->state; }
const TrackerSummary& TrackerModel::summary() const { return impl_->summary; }
const std::vector<TrackerModel::Received>& TrackerModel::record() const { return impl_->record; }

std::vector<std::string> TrackerModel::SettingsNow() const {
    const TrackerConfig& c = impl_->config;
    const std::string prefix = "FRS,FennicTekQK-715,";
    std::vector<std::string> lines = {prefix + "1,0," + c.firstFields + "*QQ!"};
    for (std::size_t n = 0; n < c.settingFields.size(); ++n)
        lines.push_back(prefix + "0," + std::to_string(n + 1) + "," + c.settingFields[n] + "*QQ!");
    if (!c.faults.noEndReport)
        lines.push_back(prefix + "2," + std::to_string(c.settingFields.size() + 1) + "," + c.endFields +
                        "*QQ!");
    return lines;
}

}  // namespace sim
