/*
 * Models the tracker's firmware as a far end: each byte from the program goes to the handler of
 * the current state (application lines, bootloader menu keys or the image receiver), and the timed
 * answers are actions queued on `events` that NextTimer reports and OnTimer runs when the world
 * reaches them. Enter bumps `phase`, so actions queued with AtInPhase are skipped once the state
 * has changed, and each listing carries its own generation so that a newer request stops an older
 * one. Faults from the config shape the timing and content of the answers, and the summary records
 * what arrived for tests. Send and SendByte drop bytes while the device is absent.
 */
#include "sim/tracker_model.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>

#include "sim/tracker_model_impl.h"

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
// and the menu (tracker_model_impl.h) does not hold the word the program waits for after "1".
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

// XOR of every byte as two uppercase hex digits: for "AB", 0x41 ^ 0x42 = 0x03 gives "03", and
// empty text gives "00".
std::string XorChecksum(std::string_view text) {
    unsigned x = 0;
    for (char c : text) x ^= static_cast<unsigned char>(c);
    char buf[3];
    std::snprintf(buf, sizeof buf, "%02X", x & 0xFFu);
    return buf;
}

// A command line is "<text>*<checksum>!": accepted with "QQ" or the right XOR of everything before "*".
bool ChecksumAccepted(std::string_view line) {
    // The checksum is the two bytes after the last '*', and the line must end right after them
    // with '!': for "X*QQ!" the star is at 1 and the size is 5 = 1 + 4.
    const std::size_t star = line.rfind('*');
    if (star == std::string_view::npos || line.size() != star + 4 || line.back() != '!') return false;
    const std::string_view sum = line.substr(star + 1, 2);
    return sum == kAnyChecksum || sum == XorChecksum(line.substr(0, star));
}

// The fields of a command after its header and identity, without "*CS!".
std::string_view CommandBody(std::string_view line) {
    // For "FRC,ID,LM*QQ!" the commas are at 3 and 6 and the star at 9, giving "LM". With fewer
    // than two commas, or a star before the second comma, the body is empty.
    const std::size_t firstComma = line.find(',');
    const std::size_t secondComma = line.find(',', firstComma + 1);
    const std::size_t star = line.rfind('*');
    if (secondComma == std::string_view::npos || star == std::string_view::npos || star < secondComma)
        return {};
    return line.substr(secondComma + 1, star - secondComma - 1);
}

// Builds "FRs,<identity>,<kind>,<number>,<fields>*<XOR>!\r\n", with the XOR taken over everything
// before the star.
std::string Report(const std::string& identity, int kind, int number, const std::string& fields) {
    std::string body = std::string(kReportHeader) + identity + "," + std::to_string(kind) + "," +
                       std::to_string(number) + "," + fields;
    return body + "*" + XorChecksum(body) + "!\r\n";
}

}  // namespace

// Makes `count` synthetic setting fields. Field i takes the name kNames[i % 10], the value (i*37)
// % 1000 and the flag i % 2, so i = 1 gives "SRV1=37,E1=1". A zero or negative count gives an
// empty list.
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

// An action that only runs if the tracker is still in the state it was scheduled in.
void TrackerModel::Impl::AtInPhase(Nanos at, Action action) {
    // Captures `phase` when the action is scheduled. Any Enter before `at` bumps it and the action
    // does nothing, so a state change cancels every answer still pending from the old state.
    At(at, [this, p = phase, action = std::move(action)](Nanos now, LineOut& out) {
        if (p == phase) action(now, out);
    });
}

void TrackerModel::Impl::Send(LineOut& out, std::string_view bytes) const {
    if (present) out.Send(bytes);
}

void TrackerModel::Impl::SendByte(LineOut& out, std::uint8_t b) const {
    if (present) out.Send(&b, 1);
}

// Each state change also drops a half-received line and any list preparation, so an "L0" counts
// only if its prepare line came in the same state.
void TrackerModel::Impl::Enter(State s) {
    state = s;
    ++phase;
    line.clear();
    listPrepared = false;
}

void TrackerModel::Impl::Vanish(Nanos now, Nanos duration) {
    // Only the first loss of presence bumps the epoch, so a second Vanish while already absent
    // does not change the epoch again.
    if (present) ++epoch;
    present = false;
    // The end of an absence only moves later: a short vanish inside a longer one does not shorten
    // it, and kNever makes it last for good.
    absentUntil = duration == kNever ? kNever : std::max(absentUntil, now + duration);
    if (absentUntil != kNever) {
        const Nanos until = absentUntil;
        // The return checks that absentUntil is unchanged, so only the latest scheduled end brings
        // the device back.
        At(until, [this, until](Nanos, LineOut&) {
            if (absentUntil == until) present = true;
        });
    }
}

void TrackerModel::Impl::OnApplicationByte(Nanos now, std::uint8_t byte, LineOut& out) {
    // Bytes pile up until '\n'. Past kMaxLine the rest is dropped, but the line still ends at the
    // next '\n'.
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
    // npos is the largest size_t, so min picks whichever header appears first and gives npos only
    // when neither appears.
    const std::size_t start = std::min(c, s);
    if (start == std::string::npos) return;
    text.erase(0, start);
    // Every line with a header is recorded, even one whose checksum then fails.
    summary.commands.push_back(text);
    if (!ChecksumAccepted(text)) return;
    const std::string_view body = CommandBody(text);
    // Only two FRC bodies act: "LM" enters the bootloader, and "L0" starts a listing only after
    // the FRS prepare line, which it uses up. Every other FRS line with a good checksum counts as
    // a restore line, adopted or not.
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
bool TrackerModel::Impl::Adopt(std::string_view body) {
    // Splits "<kind>,<number>,<fields>": "0,3,X=1" sets setting 3 (index 2) to "X=1". Kind 1 acts
    // only with number 0 and replaces the first fields. Kind 2 with any number replaces the end
    // fields.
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

void TrackerModel::Impl::StartBootloader(Nanos now) {
    Enter(State::StartingBootloader);
    // The menu appears after bootloaderStartDelay only if nothing has changed the state meanwhile,
    // and it counts as a bootloader entry.
    AtInPhase(now + config.bootloaderStartDelay, [this](Nanos t, LineOut& o) { ShowMenu(t, o, true); });
}

void TrackerModel::Impl::StartListing(Nanos now, LineOut& /*out*/) {
    // Bumping `listing` makes every step still queued from an older listing or text stream return
    // without sending. A silent tracker bumps it too, so its request still stops an older listing.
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
    // Report numbers run 0 (or 1 under the fault) for the first report, 1..n for the settings and
    // n+1 for the end report: with 3 settings they are 0, 1, 2, 3, 4.
    reports.push_back(Report(config.identity, 1, f.firstReportWithoutMarker ? 1 : 0, config.firstFields));
    const int settings = static_cast<int>(config.settingFields.size());
    for (int i = 0; i < settings; ++i) {
        reports.push_back(
            Report(config.identity, 0, i + 1, config.settingFields[static_cast<std::size_t>(i)]));
    }
    if (!f.noEndReport) reports.push_back(Report(config.identity, 2, settings + 1, config.endFields));
    // Faults pick reports by index, and an index that matches no report adds nothing. repeatReport
    // sends that report twice. pauseInsideReport splits only its first copy, and only in the first
    // listing. Noise follows every copy, and the unsolicited kind 7 report follows the report at
    // its index.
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
void TrackerModel::Impl::SendPieces(Nanos at, std::uint64_t gen, std::shared_ptr<Pieces> pieces,
                                    std::size_t index) {
    // Each step sends one piece and queues the next after that piece's wire time plus its pause,
    // so pieces never overlap on the wire. With a byteTime of 1 ms, a 40-byte piece with no pause
    // puts the next one 40 ms later. The shared list stays alive for as long as any step of the
    // chain is queued.
    AtInPhase(at, [this, gen, pieces, index](Nanos now, LineOut& out) {
        if (gen != listing) return;
        const auto& [bytes, pause] = (*pieces)[index];
        Send(out, bytes);
        if (index + 1 < pieces->size())
            SendPieces(now + bytes.size() * byteTime + pause, gen, pieces, index + 1);
    });
}

void TrackerModel::Impl::ScheduleText(Nanos at, std::uint64_t gen) {
    // Sends only a plain text line, every 2 s, for as long as this generation and phase last.
    AtInPhase(at, [this, gen](Nanos now, LineOut& out) {
        if (gen != listing) return;
        Send(out, kTextLine);
        ScheduleText(now + kTextWithoutReportsPeriod, gen);
    });
}

void TrackerModel::Impl::ShowMenu(Nanos /*now*/, LineOut& out, bool started) {
    Enter(State::BootloaderMenu);
    if (started) ++summary.bootloaderEntries;
    Send(out, kMenu);
}

// Only '1' and '2' act, and any other key is ignored. Under BootAnswer::Never the '1' is not even
// counted.
void TrackerModel::Impl::OnMenuByte(Nanos now, std::uint8_t byte) {
    const TrackerFaults& f = config.faults;
    if (byte == '1') {
        if (f.bootAnswer == TrackerFaults::BootAnswer::Never) return;
        ++summary.keyOnes;
        StartReceiver(now);
    } else if (byte == '2') {
        ++summary.restarts;
        // A restart that vanishes for good ends in Gone with no return. Otherwise the tracker
        // waits in Restarting, optionally absent for a while, and is back in Application after
        // restartDelay.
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

// For a key at time 0 the answer goes out at 10 ms. In the split case "ab" goes at 10 ms and
// "ort\r\n" at 310 ms, noise follows at 810 ms and the first start character at 1310 ms. Without
// the split these become 510 ms and 1010 ms.
void TrackerModel::Impl::StartReceiver(Nanos now) {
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
        // Under ZeroBeforeAbort a NUL byte stands right before the word.
        if (f.bootAnswer == TrackerFaults::BootAnswer::ZeroBeforeAbort) answer.push_back('\0');
        SendAtInPhase(answerAt, answer + word + std::string(kAnswerTail));
    }
    if (f.noiseBeforeStart) SendAtInPhase(lastText + kNoiseBeforeStartDelay, std::string(kNoiseBeforeStart));
    ScheduleStartChar(lastText + kFirstStartCharDelay);
}

void TrackerModel::Impl::SendAtInPhase(Nanos at, std::string bytes) {
    AtInPhase(at, [this, bytes = std::move(bytes)](Nanos, LineOut& out) { Send(out, bytes); });
}

void TrackerModel::Impl::ScheduleStartChar(Nanos at) {
    AtInPhase(at, [this](Nanos now, LineOut& out) {
        // The start character repeats every second until the first block arrives or the receiver
        // leaves its header phase. A state change also stops it, through the phase check.
        if (rx.gotFirstBlock || rx.phase != Phase::Header) return;
        SendByte(out, static_cast<std::uint8_t>(config.startChar));
        ScheduleStartChar(now + kStartCharPeriod);
    });
}

void TrackerModel::Impl::OnByte(Nanos now, std::uint8_t byte, LineOut& out) {
    // Every byte is recorded with its time, even in states that ignore it.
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

std::optional<Nanos> TrackerModel::Impl::NextTimer() const {
    // The earliest of the receiver deadline and the first queued event. When both are kNever,
    // there is no timer.
    Nanos next = ReceiverDeadline();
    if (!events.empty()) next = std::min(next, events.FirstAt());
    if (next == kNever) return std::nullopt;
    return next;
}

void TrackerModel::Impl::OnTimer(Nanos now, LineOut& out) {
    // Due events run first, and then the receiver deadline is checked against the same time.
    events.RunDue(now, out);
    if (ReceiverDeadline() <= now) OnReceiverDeadline(now, out);
}

TrackerModel::TrackerModel(TrackerConfig config) : impl_(std::make_unique<Impl>(std::move(config))) {
    Impl& m = *impl_;
    // A device absent at start returns at absentAtStart unless a Vanish has moved absentUntil
    // since. This first absence does not bump the epoch.
    if (m.config.faults.absentAtStart > 0) {
        m.present = false;
        m.absentUntil = m.config.faults.absentAtStart;
        m.At(m.absentUntil, [&m](Nanos, LineOut&) {
            if (m.absentUntil == m.config.faults.absentAtStart) m.present = true;
        });
    }
    if (m.config.startInBootloader) {
        m.Enter(State::StartingBootloader);
        // Starting in the bootloader queues the menu at time 0, and it counts as an entry.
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

// Rebuilds the settings as FRS lines with "QQ" checksums from the current config, in listing
// order, so adopted restore lines show up here. The identity is a fixed prefix, and the end line
// is left out under noEndReport.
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
