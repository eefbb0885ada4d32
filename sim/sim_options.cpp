/*
 * Reads qk950-sim's command line into Options through a table of rules, each holding an option's
 * exact name, whether it takes the next argument as its value, and an Apply callback. Flag, Text
 * and Number build rules from small setters, and Number checks that the whole text is a base-10
 * integer within inclusive bounds before setting anything. Parse looks up each argument in turn
 * and applies it at once, so a repeated option ends with its last value. It stops with exit code 2
 * on an unknown option, a missing value or a refused one. ParseState carries facts from one option
 * to the next, and a given --baud also becomes the tracker's configured speed once all options are
 * read.
 */
#include "sim/sim_options.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <limits>
#include <sstream>
#include <string_view>
#include <vector>

namespace sim {
namespace {

// Printed unchanged for --help or -h; options before it have already been applied, and those after
// it are never looked at, even unknown ones.
constexpr const char* kHelp = R"(usage: qk950-sim [options]

Serves a simulated QK-950 tracker on a pseudo-terminal, in real time, until SIGINT or SIGTERM.

Port:
  --link PATH                 keep a symlink PATH to the pseudo-terminal's slave; it is removed while the port is
                              absent and comes back pointing at a fresh pseudo-terminal
  --baud RATE                 pace both directions like a line at RATE baud (default: unpaced)
  --summary FILE              write what the tracker received (commands, restore lines, images) as JSON at the end,
                              with the line speed each byte came at: the speed set on the pseudo-terminal (QEMU's
                              serial backend sets its guest UART's there), and the bytes that came at a speed
                              other than the tracker's (--baud, else 115200)
Tracker:
  --identity TEXT             identity field of the reports (default FennicTekQK-715)
  --settings N                list N generated setting reports
  --settings-file FILE        list one setting report per non-empty line of FILE (its setting fields)
  --first-fields TEXT         fields of the first report (default A1=5)
  --end-fields TEXT           fields of the end report (default D4=1)
  --start C|G|NAK             the YModem receiver's start character (default C)
  --start-in-bootloader       start in the bootloader's menu instead of the application firmware
  --upgrade-resets-settings   a new image sets every setting to its factory value (NAME=0)
  --bootloader-delay MS       time the bootloader takes to start (default 200)
  --restart-delay MS          time a restart takes (default 500)
Faults:
  --silent                    the application firmware never answers
  --text-without-reports      answer the listing request with text lines that are no reports, every 2 s
  --first-report-without-marker   the first report carries ",1,1," instead of ",1,0,"
  --repeat-report I           send report I (0 = first) twice
  --noise-between-reports     a line of noise after every report
  --pause-inside-report I     report I stops for 150 ms halfway through (first listing only)
  --unsolicited-after-report I  a status line of another kind follows report I in every listing
  --no-end-report             no end report
  --boot-answer KIND          answer to "1": normal, never, capital, split, zero
  --nak-block N               NAK YModem block N (0 = header, data blocks from 1) ...
  --nak-times K               ... K times (-1: always; default 1 when --nak-block is given)
  --can-can-after-block N     answer block N with CAN CAN
  --single-can-after-block N  answer block N with one CAN
  --ack-twice-after-header    answer the header block with ACK ACK
  --noise-before-start        text between the answer to "1" and the first start character
  --absent-at-start MS        the port is missing for MS from the start
  --vanish-on-restart MS      the port goes away for MS when the tracker restarts
  --vanish-for-good           ... and does not come back
  --vanish-during-transfer-at-block N   the port goes away for 5 s when data block N arrives
  --help                      this text
)";

// True only when the whole text is a base-10 number that fits a long long: strtoll sets errno on
// overflow, leaves end at the start when there are no digits, and stops early at a stray
// character. "12ms" fails at 'm' and "" fails because end equals the start. errno is cleared first
// because strtoll only sets it on error. Leading spaces and a sign are accepted.
bool ParseNumber(const std::string& text, long long& out) {
    char* end = nullptr;
    errno = 0;
    out = std::strtoll(text.c_str(), &end, 10);
    return errno == 0 && end != text.c_str() && *end == '\0';
}

// What parsing carries from one option to the next.
struct ParseState {
    // Set by --nak-times, so that a --nak-block seen afterwards keeps the given count instead of
    // resetting it to 1.
    bool nakTimesGiven = false;
};

// Applies an option's value (empty for an option without one); false when the value is not valid.
using Apply = std::function<bool(Options&, ParseState&, const std::string&)>;

// One table row; the rows are matched by exact spelling, so an abbreviation or an --opt=value form
// is an unknown option.
struct OptionRule {
    // The names are string literals, so these views stay valid for as long as the static table
    // lives.
    std::string_view name;
    bool takesValue;
    Apply apply;
};

// Upper bound for counts and times that accept any non-negative value; ParseNumber has already
// refused anything beyond long long.
constexpr long long kNoMax = std::numeric_limits<long long>::max();

// Rule for an option without a value: the setter runs, and the empty string that Parse passes is
// ignored.
OptionRule Flag(std::string_view name, void (*set)(Options&)) {
    return {name, false, [set](Options& o, ParseState&, const std::string&) {
                set(o);
                return true;
            }};
}

// Any text is accepted, the empty string included, and handed to the setter as it is.
OptionRule Text(std::string_view name, void (*set)(Options&, const std::string&)) {
    return {name, true, [set](Options& o, ParseState&, const std::string& v) {
                set(o, v);
                return true;
            }};
}

// A whole number from `min` to `max`.
OptionRule Number(std::string_view name, long long min, long long max,
                  void (*set)(Options&, ParseState&, long long)) {
    // Captured by value, because the rule is stored in the static table and outlives this call's
    // parameters.
    return {name, true, [=](Options& o, ParseState& state, const std::string& v) {
                long long n = 0;
                // Bounds are inclusive: --baud 4000000 passes and --baud 0 fails, and --nak-times
                // -1 passes because its minimum is -1.
                if (!ParseNumber(v, n) || n < min || n > max) return false;
                set(o, state, n);
                return true;
            }};
}

// Only used by rules whose minimum is 0, so the cast to an unsigned count never sees a negative
// value.
sim::Nanos Millis(long long n) { return sim::Ms(static_cast<std::uint64_t>(n)); }

// The earlier list is cleared first, so the file replaces what --settings or an earlier
// --settings-file set. A file that cannot be opened leaves the list empty and fails the option.
bool ReadSettingsFile(Options& o, ParseState&, const std::string& path) {
    std::ifstream in(path);
    o.config.settingFields.clear();
    if (!in) return false;
    for (std::string line; std::getline(in, line);) {
        // A trailing carriage return is dropped, so CRLF files give the same fields; blank lines
        // are skipped, including those that held only the carriage return.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) o.config.settingFields.push_back(line);
    }
    return true;
}

bool SetStart(Options& o, ParseState&, const std::string& v) {
    // Only the exact spellings C, G and NAK are taken; C and G become their own character, and NAK
    // becomes the kNak byte.
    if (v != "C" && v != "G" && v != "NAK") return false;
    o.config.startChar = v == "NAK" ? static_cast<char>(sim::kNak) : v[0];
    return true;
}

// The word must match one entry exactly; an unknown word, or another case such as "Normal", fails
// the option.
bool SetBootAnswer(Options& o, ParseState&, const std::string& v) {
    using B = sim::TrackerFaults::BootAnswer;
    static const std::pair<std::string_view, B> kAnswers[] = {{"normal", B::Normal},
                                                              {"never", B::Never},
                                                              {"capital", B::CapitalAbort},
                                                              {"split", B::SplitAbort},
                                                              {"zero", B::ZeroBeforeAbort}};
    for (const auto& [name, answer] : kAnswers) {
        if (v == name) {
            o.config.faults.bootAnswer = answer;
            return true;
        }
    }
    return false;
}

// Every option but --help, as the help text lists them.
const std::vector<OptionRule>& OptionTable() {
    // Built once, on first use, as a function-local static; row order does not matter because
    // Parse searches the table by name.
    static const std::vector<OptionRule> table = {
        Text("--link", [](Options& o, const std::string& v) { o.link = v; }),
        Number("--baud", 1, 4'000'000,
               [](Options& o, ParseState&, long long n) { o.baud = static_cast<std::uint32_t>(n); }),
        Text("--summary", [](Options& o, const std::string& v) { o.summary = v; }),
        Text("--identity", [](Options& o, const std::string& v) { o.config.identity = v; }),
        Number("--settings", 0, 100'000,
               [](Options& o, ParseState&, long long n) {
                   // Generates N field strings, replacing any list from --settings-file; N from 0
                   // (an empty list) up to 100 000 is accepted.
                   o.config.settingFields = sim::GenerateSettingFields(static_cast<int>(n));
               }),
        {"--settings-file", true, ReadSettingsFile},
        Text("--first-fields", [](Options& o, const std::string& v) { o.config.firstFields = v; }),
        Text("--end-fields", [](Options& o, const std::string& v) { o.config.endFields = v; }),
        {"--start", true, SetStart},
        Flag("--start-in-bootloader", [](Options& o) { o.config.startInBootloader = true; }),
        Flag("--upgrade-resets-settings", [](Options& o) { o.config.upgradeResetsSettings = true; }),
        Number("--bootloader-delay", 0, kNoMax,
               [](Options& o, ParseState&, long long n) { o.config.bootloaderStartDelay = Millis(n); }),
        Number("--restart-delay", 0, kNoMax,
               [](Options& o, ParseState&, long long n) { o.config.restartDelay = Millis(n); }),
        Flag("--silent", [](Options& o) { o.config.faults.silent = true; }),
        Flag("--text-without-reports", [](Options& o) { o.config.faults.textWithoutReports = true; }),
        Flag("--first-report-without-marker",
             [](Options& o) { o.config.faults.firstReportWithoutMarker = true; }),
        Number(
            "--repeat-report", 0, kNoMax,
            [](Options& o, ParseState&, long long n) { o.config.faults.repeatReport = static_cast<int>(n); }),
        Flag("--noise-between-reports", [](Options& o) { o.config.faults.noiseBetweenReports = true; }),
        Number("--pause-inside-report", 0, kNoMax,
               [](Options& o, ParseState&, long long n) {
                   o.config.faults.pauseInsideReport = static_cast<int>(n);
               }),
        Flag("--no-end-report", [](Options& o) { o.config.faults.noEndReport = true; }),
        Number("--unsolicited-after-report", 0, kNoMax,
               [](Options& o, ParseState&, long long n) {
                   o.config.faults.unsolicitedAfterReport = static_cast<int>(n);
               }),
        {"--boot-answer", true, SetBootAnswer},
        // A NAKed block is NAKed once unless --nak-times says otherwise, before or after it.
        Number("--nak-block", 0, kNoMax,
               [](Options& o, ParseState& state, long long n) {
                   // With "--nak-block 3" alone, block 3 is NAKed once. With "--nak-block 3
                   // --nak-times 2" or "--nak-times 2 --nak-block 3", block 3 is NAKed twice in
                   // either order.
                   o.config.faults.nakBlock = static_cast<int>(n);
                   if (!state.nakTimesGiven) o.config.faults.nakTimes = 1;
               }),
        Number("--nak-times", -1, kNoMax,
               [](Options& o, ParseState& state, long long n) {
                   // -1 is kept as given; the help text describes it as NAKing always.
                   o.config.faults.nakTimes = static_cast<int>(n);
                   state.nakTimesGiven = true;
               }),
        Number("--can-can-after-block", 0, kNoMax,
               [](Options& o, ParseState&, long long n) {
                   o.config.faults.canCanAfterBlock = static_cast<int>(n);
               }),
        Number("--single-can-after-block", 0, kNoMax,
               [](Options& o, ParseState&, long long n) {
                   o.config.faults.singleCanAfterBlock = static_cast<int>(n);
               }),
        Flag("--ack-twice-after-header", [](Options& o) { o.config.faults.ackTwiceAfterHeader = true; }),
        Flag("--noise-before-start", [](Options& o) { o.config.faults.noiseBeforeStart = true; }),
        Number("--absent-at-start", 0, kNoMax,
               [](Options& o, ParseState&, long long n) { o.config.faults.absentAtStart = Millis(n); }),
        Number("--vanish-on-restart", 0, kNoMax,
               [](Options& o, ParseState&, long long n) { o.config.faults.vanishOnRestart = Millis(n); }),
        Flag("--vanish-for-good", [](Options& o) { o.config.faults.vanishOnRestartForGood = true; }),
        Number("--vanish-during-transfer-at-block", 1, kNoMax,
               [](Options& o, ParseState&, long long n) {
                   // The minimum is 1 because this option counts data blocks, which start at 1.
                   o.config.faults.vanishDuringTransferAtBlock = static_cast<int>(n);
               }),
    };
    return table;
}

}  // namespace

// Arguments are handled left to right, and each one applies as soon as it is read, so the first
// error ends parsing before any later argument is looked at.
std::optional<int> Parse(int argc, char** argv, Options& o) {
    ParseState state;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::cout << kHelp;
            return 0;
        }
        const auto& table = OptionTable();
        const auto rule =
            std::find_if(table.begin(), table.end(), [&](const OptionRule& s) { return s.name == a; });
        if (rule == table.end()) {
            std::cerr << "qk950-sim: unknown option " << a << " (see --help)\n";
            return 2;
        }
        // A value-taking option at the end of argv has no value; for argv {prog, --baud}, hasValue
        // is false and no argument past argc is read.
        const bool hasValue = !rule->takesValue || i + 1 < argc;
        // The ++i consumes the value so the loop skips over it; a value that looks like an option,
        // as in "--link --baud", is still taken as the value.
        const std::string value = rule->takesValue && hasValue ? argv[++i] : "";
        // A missing value and a refused value give the same message.
        if (!hasValue || !rule->apply(o, state, value)) {
            std::cerr << "qk950-sim: " << a << " needs a valid value (see --help)\n";
            return 2;
        }
    }
    // Done after the loop, so --baud overrides the configured speed whatever order the options
    // came in. Without --baud, o.baud stays 0 and config.baud keeps its own value.
    if (o.baud != 0) o.config.baud = o.baud;
    // No exit code: the caller goes on to serve.
    return std::nullopt;
}

}  // namespace sim
