// The simulated QK-950 tracker: a deterministic model of its application firmware, its bootloader and the
// bootloader's YModem receiver, answering the bytes the program sends with bytes at (virtual or real) times.
// It is a FarEnd, so a SimWorld runs it on the simulated clock; qk950-sim serves it on a pseudo-terminal.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/sim_world.h"

namespace sim {

inline constexpr std::uint8_t kNak = 0x15;
// The other YModem bytes the receiver reads and answers with.
inline constexpr std::uint8_t kSoh = 0x01;  // 128-byte block
inline constexpr std::uint8_t kStx = 0x02;  // 1024-byte block
inline constexpr std::uint8_t kEot = 0x04;
inline constexpr std::uint8_t kAck = 0x06;
inline constexpr std::uint8_t kCan = 0x18;

// Ways the tracker can misbehave; each works alone or with the others.
struct TrackerFaults {
    // --- application firmware
    bool silent = false;              // never answers a command (the bootloader still works)
    bool textWithoutReports = false;  // answers the listing request with text lines that are no reports,
                                      // about one every 2 s, for ever
    bool firstReportWithoutMarker = false;  // the first report carries ",1,1," instead of ",1,0,"
    int repeatReport = -1;             // the report with this index (0 = first report) is sent twice in a row
    bool noiseBetweenReports = false;  // a line of noise ("$GPRMC,...") after every report
    int pauseInsideReport = -1;        // the report with this index stops for 150 ms halfway through (in the
                                       // first listing only: a hiccup, not a habit)
    int unsolicitedAfterReport = -1;   // a status line of another kind ("FRs,<id>,7,0,1,0,0*CS!") follows
                                       // the report with this index, in every listing
    bool noEndReport = false;          // the listing stops after the last setting report
    // --- bootloader
    enum class BootAnswer {
        Normal,           // "1" is answered with a text containing "abort", and the receiver starts
        Never,            // the bootloader never answers "1" (and never receives)
        CapitalAbort,     // the answer says "Abort" (and the receiver starts all the same)
        SplitAbort,       // "ab" and "ort" come in two writes 300 ms apart
        ZeroBeforeAbort,  // a zero byte stands before "abort" in the answer
    };
    BootAnswer bootAnswer = BootAnswer::Normal;
    // --- YModem receiver (block numbers count data blocks from 1 as the sender numbers them, 0 = header
    // block)
    int nakBlock = -1;                 // NAK this block...
    int nakTimes = 0;                  // ...this many times (-1: always)
    int canCanAfterBlock = -1;         // answer this block with CAN CAN
    int singleCanAfterBlock = -1;      // answer this block with a single CAN (then nothing more for it)
    bool ackTwiceAfterHeader = false;  // answer the header block with ACK ACK before the start character
    bool noiseBeforeStart = false;     // bootloader text between "abort" and the first start character
    // --- the port
    Nanos absentAtStart = 0;               // the port is missing for this long from time 0
    Nanos vanishOnRestart = 0;             // the port goes away for this long when the tracker restarts
    bool vanishOnRestartForGood = false;   // ...or does not come back at all
    int vanishDuringTransferAtBlock = -1;  // the port goes away for 5 s when this data block arrives
};

struct TrackerConfig {
    std::string identity = "FennicTekQK-715";
    // The settings listing: the first report "FRs,<identity>,1,0,<firstFields>*CS!", one setting report
    // "FRs,<identity>,0,<n>,<fields>*CS!" per entry (n from 1), and the end report
    // "FRs,<identity>,2,<k+1>,<endFields> *CS!", each with the XOR checksum of everything before "*",
    // followed by CR LF. A restore line "FRS,<identity>,<kind>,<number>,<fields>*QQ!" for a report the
    // listing has (the end report by its kind alone) replaces that report's fields; later listings show it.
    std::string firstFields = "A1=5";
    std::vector<std::string> settingFields = {"B2=10,C3=0"};
    std::string endFields = "D4=1";
    // The start character of the YModem receiver: 'C', 'G' or kNak.
    char startChar = 'C';
    bool startInBootloader = false;
    // A new image wipes the settings: every report's fields become "<name>=0" (the names kept), as a
    // firmware that starts from its factory settings would list them.
    bool upgradeResetsSettings = false;
    // Time the application firmware takes to start the bootloader after the bootloader command, and the time
    // a restart takes (the port may vanish during it, see the faults).
    Nanos bootloaderStartDelay = Ms(200);
    Nanos restartDelay = Ms(500);
    // The pace of the line towards the program: a listing goes out report after report at this rate, and a
    // pause inside a report starts when its first half has left.
    std::uint32_t baud = 115200;
    TrackerFaults faults;
};

// A listing of `count` setting reports with distinct, plausible fields (for tests that need many).
std::vector<std::string> GenerateSettingFields(int count);

struct ReceivedImage {
    std::string headerPath;       // the path field of the header block, as sent
    std::string headerSizeField;  // the size field, as sent ("1500")
    std::uint64_t announcedSize = 0;
    std::vector<std::uint8_t> data;  // trimmed to the announced size
    std::string sha256;              // of `data`, lower-case hex
    std::vector<int> blockSizes;     // data field size of each accepted data block, in order (128 or 1024)
    std::vector<Nanos> blockTimes;   // when each data block was taken (fault-kept blocks not included)
    bool complete = false;           // EOT accepted and the end-of-batch block received
    char mode = 'C';                 // the start character the transfer ran in
};

struct TrackerSummary {
    std::vector<std::string> commands;      // every command line received (without CR LF), in order
    std::vector<std::string> restoreLines;  // restore lines received (without CR LF), in order
    int restoreLinesAdopted = 0;            // ...of which the tracker took this many into its settings
    std::vector<Nanos> restoreLineTimes;    // when each restore line was complete
    std::vector<ReceivedImage> images;      // one per YModem batch started
    int listings = 0;                       // listing requests answered
    int bootloaderEntries = 0;              // times the bootloader started
    int restarts = 0;                       // times the tracker restarted into the application firmware
    int keyOnes = 0;                        // "1" keys the bootloader took
};

class TrackerModel final : public FarEnd {
public:
    enum class State { Application, StartingBootloader, BootloaderMenu, Receiving, Restarting, Gone };

    explicit TrackerModel(TrackerConfig config = {});
    ~TrackerModel() override;

    // FarEnd
    void OnByte(Nanos now, std::uint8_t byte, LineOut& out) override;
    std::optional<Nanos> NextTimer() const override;
    void OnTimer(Nanos now, LineOut& out) override;
    bool PortPresent() const override;
    std::uint32_t PortEpoch() const override;
    void OnOpen(Nanos now) override;
    void OnClose(Nanos now) override;

    State state() const;
    const TrackerSummary& summary() const;
    // Every byte received, with its time.
    struct Received {
        Nanos at;
        std::uint8_t byte;
    };
    const std::vector<Received>& record() const;
    // The settings as the tracker would list them now, as restore lines without CR LF.
    std::vector<std::string> SettingsNow() const;
    // The summary as JSON (what qk950-sim --summary writes).
    std::string SummaryJson() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace sim
