// The simulated tracker on the simulated line: what it answers to each command and key, its YModem receiver
// against hand-built blocks, and each fault switch.
#include "sim/tracker_model.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/sha256.h"

namespace {

using sim::Ms;
using sim::Nanos;
using sim::TrackerConfig;
using sim::TrackerModel;
using State = sim::TrackerModel::State;
using Boot = sim::TrackerFaults::BootAnswer;

// Drives a simulated tracker through a simulated serial port and checks each answer byte by byte,
// with simulated arrival times. The Tracker fixture owns the model, the SimWorld the model is
// attached to, and the open device. Every read helper (ReadUntil, TextFor, Exchange,
// StartReceiver) moves the world's clock forward while it reads. The YModem tests build each frame
// by hand with Block, Header and Image. Fault switches in TrackerConfig::faults are set before the
// Tracker is built, and the tests check them through the model's state(), summary(), PortPresent()
// and PortEpoch().
const std::string kPort = "/dev/ttySIM0";
const std::string kPrepare = "FRS,FennicTekQK-715,3,0,OO=20*0C!\r\n";
const std::string kList = "FRC,FennicTekQK-715,L0*5C!\r\n";
const std::string kEnterBootloader = "FRC,FennicTekQK-715,LM*QQ!\r\n";
// 86'805 ns is ten bit times at 115200 baud, truncated to whole nanoseconds; several tests compare
// byte gaps against it exactly.
constexpr Nanos kByte = 86'805;  // one byte at 115200 baud

// One received byte and the simulated time at which the read returned it.
struct Got {
    Nanos at;
    char byte;
};

// Drops the timestamps and keeps the bytes in arrival order.
std::string Text(const std::vector<Got>& got) {
    std::string s;
    for (const Got& g : got) s.push_back(g.byte);
    return s;
}

// Splits into lines that keep their '\n'; anything after the last '\n' is dropped, so an
// unfinished report is never counted, which the pause test relies on when it counts the lines
// before the pause.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') {
            out.push_back(text.substr(start, i + 1 - start));
            start = i + 1;
        }
    }
    return out;
}

// XOR of all bytes, as two uppercase hex digits; x stays below 256, so the three-byte buffer
// always fits. Example: "AB" gives 0x41 ^ 0x42 = 0x03, printed as "03".
std::string Xor(const std::string& s) {
    unsigned x = 0;
    for (char c : s) x ^= static_cast<unsigned char>(c);
    char buf[3];
    std::snprintf(buf, sizeof buf, "%02X", x);
    return buf;
}

// A report's checksum is the XOR of everything before "*".
bool ChecksumRight(const std::string& report) {
    // rfind takes the last '*'; the text after it must be exactly the two digits plus "!\r\n", so
    // a line with its CR LF stripped or with lowercase hex fails.
    const std::size_t star = report.rfind('*');
    return star != std::string::npos && report.substr(star + 1) == Xor(report.substr(0, star)) + "!\r\n";
}

// CRC-16 with polynomial 0x1021, initial value 0 and most significant bit first, as YModem's CRC
// mode uses; a lone 0x00 byte gives 0.
std::uint16_t Crc(const std::vector<std::uint8_t>& d) {
    std::uint16_t crc = 0;
    for (std::uint8_t b : d) {
        crc ^= static_cast<std::uint16_t>(b << 8);
        for (int i = 0; i < 8; ++i)
            crc = (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021) : crc << 1;
    }
    return crc;
}

// A YModem block as a sender puts it on the wire; `data` is filled with 0x1A (0 for block 0) to its field
// size.
std::string Block(std::uint8_t number, std::vector<std::uint8_t> data, std::size_t size, char mode) {
    // data is taken by value and padded here; block 0 pads with zeros so the header's path and
    // size strings stay NUL-terminated.
    data.resize(size, number == 0 ? 0 : 0x1A);
    std::string f;
    // Only a 1024-byte field gets STX. Any other size gets SOH, so size 128 gives a 133-byte CRC
    // frame or a 132-byte checksum frame.
    f.push_back(static_cast<char>(size == 1024 ? sim::kStx : sim::kSoh));
    f.push_back(static_cast<char>(number));
    // Byte two is the block number and byte three its one's complement, e.g. block 1 gives 0x01,
    // 0xFE.
    f.push_back(static_cast<char>(255 - number));
    f.append(data.begin(), data.end());
    // A NAK start character selects the one-byte sum mod 256; 'C' and 'G' both get the CRC, high
    // byte first.
    if (mode == static_cast<char>(sim::kNak)) {
        std::uint8_t sum = 0;
        for (std::uint8_t b : data) sum = static_cast<std::uint8_t>(sum + b);
        f.push_back(static_cast<char>(sum));
    } else {
        const std::uint16_t crc = Crc(data);
        f.push_back(static_cast<char>(crc >> 8));
        f.push_back(static_cast<char>(crc & 0xFF));
    }
    return f;
}

// Header payload: the path, a NUL, then the size text, which may carry more space-separated
// fields; the receiver test expects only the part before the first space as headerSizeField.
std::vector<std::uint8_t> Header(const std::string& path, const std::string& size) {
    std::vector<std::uint8_t> h(path.begin(), path.end());
    h.push_back(0);
    h.insert(h.end(), size.begin(), size.end());
    return h;
}

// Bytes depend on position, e.g. i = 1 gives 7 and i = 251 gives (1757 + 1) & 0xFF = 222, so data
// stored at the wrong offset or stored twice changes the received image.
std::vector<std::uint8_t> Image(std::size_t n) {
    std::vector<std::uint8_t> d(n);
    for (std::size_t i = 0; i < n; ++i) d[i] = static_cast<std::uint8_t>((i * 7 + i / 251) & 0xFF);
    return d;
}

// The model on a simulated line at 115200 baud, with the program's end open.
struct Tracker {
    // Members are declared startChar, model, world, dev, so destruction closes dev first, then the
    // world, then the model that AddPort attached to it.
    explicit Tracker(TrackerConfig config = {}) : model(std::move(config)) {
        world.AddPort(kPort, model);
        Open();
    }
    bool Open() {
        // Fails while the model reports its port absent (absentAtStart or a vanish fault); dev is
        // then null.
        dev = world.Open(kPort, nullptr);
        if (!dev) return false;
        platform::LineSettings s;
        // ReadUntil polls one byte per Read, and this timeout bounds how long a read on a quiet
        // line waits.
        s.readTimeoutMs = 10;
        dev->Configure(s, nullptr);
        return true;
    }
    // The tests take the request's last byte to reach the model s.size() * kByte after this call,
    // e.g. requestEnd in the listing test.
    void Send(const std::string& s) { dev->Write(s.data(), s.size()); }
    // What arrives until `until`, each byte with its arrival time.
    std::vector<Got> ReadUntil(Nanos until) {
        std::vector<Got> got;
        char c;
        // Each byte is stamped with world.Now() after its Read returns, so the stamps are arrival
        // times; the loop stops only once the clock reaches the absolute `until`.
        while (world.Now() < until) {
            if (dev->Read(&c, 1) == 1) got.push_back({world.Now(), c});
        }
        return got;
    }
    // span is relative to now, unlike ReadUntil's absolute deadline.
    std::string TextFor(Nanos span) { return Text(ReadUntil(world.Now() + span)); }
    // Sends and returns the answer that arrives within 20 ms.
    std::string Exchange(const std::string& s) {
        Send(s);
        // The wait includes the request's own wire time, because an answer can only follow its
        // last byte: a 1029-byte 1K CRC frame alone takes about 89.3 ms before the 20 ms start.
        return TextFor(Ms(20) + s.size() * kByte);
    }
    // Application firmware -> bootloader menu -> receiver started by "1"; returns once the first start
    // character has arrived.
    void StartReceiver() {
        Send(kEnterBootloader);
        // 500 ms covers the bootloader's start and its menu; that text is discarded.
        TextFor(Ms(500));
        // An ASSERT in a void helper only returns from the helper; the calling test goes on
        // running.
        ASSERT_EQ(model.state(), State::BootloaderMenu);
        Send("1");
        // The start character repeats about once a second, so 1100 ms leaves room for one, and it
        // must be the last byte read.
        const std::string text = TextFor(Ms(1100));
        ASSERT_FALSE(text.empty());
        ASSERT_EQ(text.back(), startChar);
    }

    // Must match config.startChar; WithStart sets only the config, so the parameterized tests set
    // both.
    char startChar = 'C';
    TrackerModel model;
    sim::SimWorld world{sim::WorldOptions{0, 0, 0}};
    // Null after a failed Open, or after a test resets it to close the port as a program would.
    std::unique_ptr<platform::SerialDevice> dev;
};

// Config whose receiver uses `start` ('C', 'G' or NAK) as its start character.
TrackerConfig WithStart(char start) {
    TrackerConfig c;
    c.startChar = start;
    return c;
}

// ---------------------------------------------------------------- application firmware

TEST(TrackerApplication, ListsItsSettingsBackToBackWithRightChecksums) {
    TrackerConfig config;
    config.settingFields = sim::GenerateSettingFields(12);
    Tracker t(config);
    t.Send(kPrepare);
    // Lets the prepare line arrive and be handled before the list command follows.
    t.world.Sleep(100);
    t.Send(kList);
    // Turnaround is measured from the moment the list command's last byte reaches the model.
    const Nanos requestEnd = t.world.Now() + kList.size() * kByte;
    const std::vector<Got> got = t.ReadUntil(t.world.Now() + Ms(500));
    const std::vector<std::string> lines = Lines(Text(got));
    // Twelve settings give 14 lines: the first report ",1,0,", one ",0,n," report per setting, and
    // the end report numbered 13.
    ASSERT_EQ(lines.size(), 14u);
    EXPECT_EQ(lines[0], "FRs,FennicTekQK-715,1,0,A1=5*" + Xor("FRs,FennicTekQK-715,1,0,A1=5") + "!\r\n");
    for (int n = 1; n <= 12; ++n) {
        EXPECT_EQ(
            lines[n].rfind(
                "FRs,FennicTekQK-715,0," + std::to_string(n) + "," + config.settingFields[n - 1] + "*", 0),
            0u)
            << lines[n];
    }
    EXPECT_EQ(lines[13].rfind("FRs,FennicTekQK-715,2,13,D4=1*", 0), 0u);
    for (const std::string& l : lines) EXPECT_TRUE(ChecksumRight(l)) << l;
    // Back to back: after a short turnaround, one byte time apart.
    EXPECT_LT(got.front().at - requestEnd, Ms(30));
    // Every byte of all 14 lines follows the one before by exactly one byte time, with no gap even
    // between reports.
    for (std::size_t i = 1; i < got.size(); ++i) ASSERT_EQ(got[i].at - got[i - 1].at, kByte) << i;
    EXPECT_EQ(t.model.summary().listings, 1);
    // Commands are recorded without their CR LF, in arrival order.
    EXPECT_EQ(t.model.summary().commands,
              (std::vector<std::string>{"FRS,FennicTekQK-715,3,0,OO=20*0C!", "FRC,FennicTekQK-715,L0*5C!"}));
}

TEST(TrackerApplication, AnswersEachCommandAsTheProgramExpects) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        int listings;  // listing answers expected
        State state;   // state right after
        std::size_t restores;
    };
    // Each case gets a fresh Tracker. The list command alone starts nothing, and a key sent before
    // a command line does not stop the line from being recognized. Restore lines count with "QQ"
    // or their real XOR, but not with "00" and not without CR LF.
    const std::vector<Case> cases = {
        {"request pair", {kPrepare, kList}, 1, State::Application, 0},
        {"menu keys before the commands", {"2" + kPrepare, "1" + kList}, 1, State::Application, 0},
        {"L0 without its first line", {kList}, 0, State::Application, 0},
        {"wrong checksum", {kPrepare, "FRC,FennicTekQK-715,L0*5D!\r\n"}, 0, State::Application, 0},
        {"a lone key 2 restarts nothing", {"2", "2\r\n"}, 0, State::Application, 0},
        {"bootloader command", {kEnterBootloader}, 0, State::StartingBootloader, 0},
        {"bootloader command after a key", {"1" + kEnterBootloader}, 0, State::StartingBootloader, 0},
        {"restore line", {"FRS,FennicTekQK-715,0,1,B2=10*QQ!\r\n"}, 0, State::Application, 1},
        {"restore line with its XOR",
         {"FRS,FennicTekQK-715,0,1,B2=10*" + Xor("FRS,FennicTekQK-715,0,1,B2=10") + "!\r\n"},
         0,
         State::Application,
         1},
        {"restore line with a bad checksum",
         {"FRS,FennicTekQK-715,0,1,B2=10*00!\r\n"},
         0,
         State::Application,
         0},
        {"restore line without CR LF is not complete",
         {"FRS,FennicTekQK-715,0,1,B2=10*QQ!"},
         0,
         State::Application,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tracker t;
        for (const std::string& l : c.lines) t.Send(l);
        // Reading for 60 ms lets the model handle every line and answer before the counters are
        // checked.
        t.TextFor(Ms(60));
        EXPECT_EQ(t.model.summary().listings, c.listings);
        EXPECT_EQ(t.model.state(), c.state);
        EXPECT_EQ(t.model.summary().restoreLines.size(), c.restores);
        // No case restarts the tracker, including the lone "2" keys sent to the application.
        EXPECT_EQ(t.model.summary().restarts, 0);
    }
}

TEST(TrackerApplication, RecordsRestoreLinesWithTheirTimesAndRestartsARepeatedListing) {
    TrackerConfig config;
    config.settingFields = sim::GenerateSettingFields(40);
    Tracker t(config);
    t.Send("FRS,FennicTekQK-715,0,1,B2=10*QQ!\r\n");
    // The recorded time is when the line's last byte arrives, 35 byte times after sending.
    const Nanos firstEnd = t.world.Now() + 35 * kByte;
    t.world.Sleep(1000);
    // Sent 1000 ms after the first line but one byte shorter, so it ends 1000 ms minus one byte
    // time after the first.
    t.Send("FRS,FennicTekQK-715,2,2,D4=1*QQ!\r\n");
    t.world.Sleep(100);
    const sim::TrackerSummary& s = t.model.summary();
    ASSERT_EQ(s.restoreLines.size(), 2u);
    EXPECT_EQ(s.restoreLines[0], "FRS,FennicTekQK-715,0,1,B2=10*QQ!");
    EXPECT_EQ(s.restoreLineTimes[0], firstEnd);
    EXPECT_EQ(s.restoreLineTimes[1] - s.restoreLineTimes[0], Ms(1000) - kByte);  // 35 then 34 bytes

    // A listing interrupted by a new request pair begins again from its first report.
    t.Send(kPrepare + kList);
    // About 42 lines of some 35 bytes need roughly 127 ms, so after 60 ms the first listing is
    // still running when the second pair arrives.
    t.TextFor(Ms(60));
    t.Send(kPrepare + kList);
    const std::vector<std::string> lines = Lines(t.TextFor(Ms(500)));
    std::size_t firsts = 0;
    // Only the restarted listing's first report falls in this window, and it appears once.
    for (const std::string& l : lines) firsts += l.find(",1,0,") != std::string::npos ? 1 : 0;
    EXPECT_EQ(firsts, 1u);
    ASSERT_FALSE(lines.empty());
    // With 40 settings the end report is numbered 41, so the restarted listing runs to its end.
    EXPECT_EQ(lines.back().rfind("FRs,FennicTekQK-715,2,41,", 0), 0u);
    EXPECT_EQ(t.model.summary().listings, 2);
}

// ---------------------------------------------------------------- listing faults

TEST(TrackerApplicationFaults, ListingFaultsShapeTheReports) {
    struct Case {
        const char* name;
        void (*set)(sim::TrackerFaults&);
        std::vector<std::string> kinds;  // ",kind,n," of each line, or "noise"
    };
    // firstReportWithoutMarker turns ",1,0," into ",1,1,"; repeatReport = 1 sends the first
    // setting report twice; noise adds a non-report line after every report, the last one
    // included.
    const std::vector<Case> cases = {
        {"no fault", [](sim::TrackerFaults&) {}, {",1,0,", ",0,1,", ",0,2,", ",2,3,"}},
        {"first without marker",
         [](sim::TrackerFaults& f) { f.firstReportWithoutMarker = true; },
         {",1,1,", ",0,1,", ",0,2,", ",2,3,"}},
        {"repeat report 1",
         [](sim::TrackerFaults& f) { f.repeatReport = 1; },
         {",1,0,", ",0,1,", ",0,1,", ",0,2,", ",2,3,"}},
        {"noise",
         [](sim::TrackerFaults& f) { f.noiseBetweenReports = true; },
         {",1,0,", "noise", ",0,1,", "noise", ",0,2,", "noise", ",2,3,", "noise"}},
        {"no end report", [](sim::TrackerFaults& f) { f.noEndReport = true; }, {",1,0,", ",0,1,", ",0,2,"}},
        {"silent", [](sim::TrackerFaults& f) { f.silent = true; }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrackerConfig config;
        // Two settings give four lines without faults: the first report, two settings and the end
        // report numbered 3.
        config.settingFields = {"B2=10", "C3=0"};
        c.set(config.faults);
        Tracker t(config);
        t.Send(kPrepare + kList);
        std::vector<std::string> kinds;
        for (const std::string& l : Lines(t.TextFor(Ms(300)))) {
            // A noise line must neither start with the report prefix nor contain "FRs" anywhere.
            if (l.rfind("FRs,", 0) != 0) {
                kinds.push_back("noise");
                EXPECT_EQ(l.find("FRs"), std::string::npos);
                continue;
            }
            EXPECT_TRUE(ChecksumRight(l)) << l;
            // The report prefix before the kind is 19 characters, so index 19 is the comma in
            // front of the kind; searching from 23 skips the kind and the first digit of n and
            // finds the comma after n, giving e.g. ",0,1,".
            kinds.push_back(l.substr(19, l.find(',', 23) - 18));
        }
        EXPECT_EQ(kinds, c.kinds);
    }
}

TEST(TrackerApplicationFaults, PauseInsideAReportAndTextWithoutReports) {
    {
        TrackerConfig config;
        // Report index 1 is the second line; the test expects one gap of 150 ms inside it.
        config.faults.pauseInsideReport = 1;
        Tracker t(config);
        t.Send(kPrepare + kList);
        const std::vector<Got> got = t.ReadUntil(t.world.Now() + Ms(500));
        Nanos longest = 0;
        std::size_t at = 0;
        // Finds the largest gap between neighbouring bytes and the index of the byte after it.
        for (std::size_t i = 1; i < got.size(); ++i) {
            if (got[i].at - got[i - 1].at > longest) {
                longest = got[i].at - got[i - 1].at;
                at = i;
            }
        }
        EXPECT_GE(longest, Ms(150));
        EXPECT_LT(longest, Ms(151));
        const std::string before = Text(got).substr(0, at);
        // The pause falls inside the second report, not between lines.
        EXPECT_NE(before.back(), '\n');
        EXPECT_EQ(Lines(before).size(), 1u);
        // Three complete lines arrive over the whole run, so the paused report does finish after
        // the pause.
        EXPECT_EQ(Lines(Text(got)).size(), 3u);
    }
    {
        TrackerConfig config;
        config.faults.textWithoutReports = true;
        Tracker t(config);
        t.Send(kPrepare + kList);
        // In 10 s the model prints five lines of text and never a report.
        const std::vector<std::string> lines = Lines(t.TextFor(Ms(10'000)));
        EXPECT_EQ(lines.size(), 5u);  // about one every 2 s, for ever
        for (const std::string& l : lines) EXPECT_EQ(l.find("FRs"), std::string::npos);
    }
}

// ---------------------------------------------------------------- bootloader

TEST(TrackerBootloader, EntryMenuKeyOneAndStartCharacters) {
    Tracker t;
    t.Send(kEnterBootloader);
    t.world.Sleep(100);
    // While the bootloader is still starting, a key is lost.
    EXPECT_EQ(t.Exchange("1"), "");
    EXPECT_EQ(t.model.summary().keyOnes, 0);
    // The menu offers "1" but holds no "abort"; that word comes only as the answer to "1".
    const std::string menu = t.TextFor(Ms(300));
    EXPECT_EQ(t.model.state(), State::BootloaderMenu);
    EXPECT_NE(menu.find("1"), std::string::npos);
    EXPECT_EQ(menu.find("abort"), std::string::npos);
    EXPECT_EQ(t.model.summary().bootloaderEntries, 1);

    t.Send("1");
    // The key lands one byte time after Send.
    const Nanos keyArrives = t.world.Now() + kByte;
    const std::vector<Got> got = t.ReadUntil(t.world.Now() + Ms(3600));
    ASSERT_FALSE(got.empty());
    EXPECT_LT(got.front().at - keyArrives, Ms(20));
    const std::string text = Text(got);
    const std::size_t abort = text.find("abort");
    ASSERT_NE(abort, std::string::npos);
    // Index abort + 4 is the 't' that ends "abort", so the whole word has arrived within 20 ms of
    // the key.
    EXPECT_LT(got[abort + 4].at - keyArrives, Ms(20));
    // Then the start character about once a second.
    std::vector<Nanos> starts;
    for (const Got& g : got) {
        if (g.byte == 'C') starts.push_back(g.at);
    }
    // The 3.6 s window holds exactly three start characters, 1000 ms apart.
    ASSERT_EQ(starts.size(), 3u);
    EXPECT_EQ(starts[1] - starts[0], Ms(1000));
    EXPECT_EQ(t.model.state(), State::Receiving);
    EXPECT_EQ(t.model.summary().keyOnes, 1);
}

TEST(TrackerBootloader, AnswerFaults) {
    struct Case {
        Boot answer;
        bool received;  // the answer arrives at all
        bool oneRead;   // "abort" within the first 100 ms, in the bytes before a zero byte
        bool receiverStarts;
    };
    // Never gives no answer and no receiver. CapitalAbort, SplitAbort and ZeroBeforeAbort still
    // start the receiver, but each keeps "abort" from a reader that takes the first 100 ms as a C
    // string.
    const Case cases[] = {
        {Boot::Normal, true, true, true},           {Boot::Never, false, false, false},
        {Boot::CapitalAbort, true, false, true},    {Boot::SplitAbort, true, false, true},
        {Boot::ZeroBeforeAbort, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.answer));
        TrackerConfig config;
        config.startInBootloader = true;
        config.faults.bootAnswer = c.answer;
        Tracker t(config);
        // Drains the startup text, so `first` holds only the answer to "1".
        t.TextFor(Ms(100));
        t.Send("1");
        const std::string first = t.TextFor(Ms(100));
        EXPECT_EQ(!first.empty(), c.received);
        // Building a string from c_str() stops at the first zero byte, so ZeroBeforeAbort's
        // "\0abort" is not found.
        EXPECT_EQ(std::string(first.c_str()).find("abort") != std::string::npos, c.oneRead);
        const std::string rest = t.TextFor(Ms(1500));
        EXPECT_EQ(t.model.state() == State::Receiving, c.receiverStarts);
        EXPECT_EQ(rest.find('C') != std::string::npos, c.receiverStarts);
        if (c.answer == Boot::SplitAbort) {
            // "ab" ends the first 100 ms and "ort" opens the rest, so the word is split across two
            // reads.
            EXPECT_EQ(first.substr(first.size() - 2), "ab");
            EXPECT_EQ(rest.substr(0, 3), "ort");
        }
        if (c.answer == Boot::ZeroBeforeAbort) {
            // The explicit length 6 keeps the leading zero byte, which would otherwise end the
            // literal.
            EXPECT_NE(first.find(std::string("\0abort", 6)), std::string::npos);
        }
        if (c.answer == Boot::CapitalAbort) {
            EXPECT_NE(first.find("Abort"), std::string::npos);
        }
    }
}

// A command line reaching the menu starts a download with the "1" inside it; the receiver gives that up on
// the text that follows and prints the menu again, so the next key is answered as usual.
TEST(TrackerBootloader, StrayDownloadFromACommandLineIsGivenUp) {
    TrackerConfig config;
    config.startInBootloader = true;
    Tracker t(config);
    t.TextFor(Ms(100));
    // The command line goes to the menu rather than the application, and a "1" inside it starts a
    // download.
    t.Send(kEnterBootloader);
    const std::string after = t.TextFor(Ms(1500));
    EXPECT_EQ(t.model.summary().keyOnes, 1);
    EXPECT_EQ(t.model.state(), State::BootloaderMenu);
    // The receiver gives up without "abort" or any start character, and the menu is printed again.
    EXPECT_NE(after.find("1: load new firmware"), std::string::npos);
    EXPECT_EQ(after.find("abort"), std::string::npos);
    EXPECT_EQ(after.find('C'), std::string::npos);
    EXPECT_EQ(t.model.summary().restarts, 0);

    t.Send("1");
    // A real "1" afterwards gets the usual answer.
    EXPECT_NE(t.TextFor(Ms(100)).find("abort"), std::string::npos);
    EXPECT_EQ(t.model.state(), State::Receiving);
}

TEST(TrackerBootloader, KeyTwoRestartsIntoTheApplication) {
    struct Case {
        Nanos vanish;
        bool forGood;
    };
    // Three cases: no vanish (the port stays and its epoch is unchanged), vanish for 3000 ms (the
    // port is absent, then back by 3100 ms), and vanish for good (state Gone, no reopening).
    for (const Case c : {Case{0, false}, Case{Ms(3000), false}, Case{0, true}}) {
        SCOPED_TRACE(std::to_string(c.vanish) + (c.forGood ? " for good" : ""));
        TrackerConfig config;
        config.startInBootloader = true;
        config.faults.vanishOnRestart = c.vanish;
        config.faults.vanishOnRestartForGood = c.forGood;
        Tracker t(config);
        t.TextFor(Ms(50));
        // The epoch is expected to change exactly in the cases where the port disappears.
        const std::uint32_t epoch = t.model.PortEpoch();
        t.Send("2");
        // One millisecond lets the key arrive (one byte time) and be handled.
        t.world.Sleep(1);
        EXPECT_EQ(t.model.summary().restarts, 1);
        EXPECT_EQ(t.model.PortPresent(), c.vanish == 0 && !c.forGood);
        EXPECT_EQ(t.model.PortEpoch() != epoch, c.vanish > 0 || c.forGood);
        // Closes the handle before time runs on, as a program would after losing the port.
        t.dev.reset();
        // 600 ms lets the restart end in the application, or in Gone.
        t.world.RunUntil(t.world.Now() + Ms(600));
        EXPECT_EQ(t.model.state(), c.forGood ? State::Gone : State::Application);
        EXPECT_EQ(t.Open(), c.vanish == 0 && !c.forGood);
        // Absolute 3100 ms is past the end of the 3000 ms vanish, which began after about 50 ms of
        // startup reading.
        t.world.RunUntil(Ms(3100));
        if (!t.dev) t.Open();
        EXPECT_EQ(t.dev != nullptr, !c.forGood);
        if (t.dev) {
            // Back in the application: the listing works again, "2" does nothing there.
            t.Send("2" + kPrepare + kList);
            EXPECT_NE(t.TextFor(Ms(100)).find(",1,0,"), std::string::npos);
            EXPECT_EQ(t.model.summary().restarts, 1);
        }
    }
}

TEST(TrackerPort, AbsentAtStart) {
    TrackerConfig config;
    config.faults.absentAtStart = Ms(2000);
    // Built without Tracker, whose constructor would try to open the port at once.
    TrackerModel model(config);
    sim::SimWorld world{sim::WorldOptions{0, 0, 0}};
    world.AddPort(kPort, model);
    EXPECT_FALSE(world.Open(kPort, nullptr));
    world.RunUntil(Ms(1999));
    EXPECT_FALSE(world.Open(kPort, nullptr));
    // Opening succeeds from exactly 2000 ms; at 1999 ms it still fails.
    world.RunUntil(Ms(2000));
    EXPECT_TRUE(world.Open(kPort, nullptr));
}

// ---------------------------------------------------------------- YModem receiver

struct Transfer {
    char mode;
    std::size_t size;
    std::size_t block;  // data block size the sender uses
};

class TrackerReceiver : public ::testing::TestWithParam<Transfer> {};

// A well-behaved sender, step by step, checking each answer.
TEST_P(TrackerReceiver, ReceivesAWholeBatch) {
    const Transfer p = GetParam();
    Tracker t(WithStart(p.mode));
    t.startChar = p.mode;
    t.StartReceiver();
    const std::string start(1, p.mode);
    // In streaming ('G') mode the header and data blocks get no ACK, only the start character; the
    // second EOT is still answered with a real ACK.
    const std::string ack = p.mode == 'G' ? "" : std::string(1, static_cast<char>(sim::kAck));
    const std::string nak(1, static_cast<char>(sim::kNak));

    EXPECT_EQ(
        t.Exchange(Block(0, Header("c:/fw/image.dfu", std::to_string(p.size) + " 14000 644"), 1024, p.mode)),
        ack + start);
    const std::vector<std::uint8_t> image = Image(p.size);
    std::vector<int> sizes;
    // Block casts n to one byte, so 300 * 1024 + 5 bytes in 1024-byte blocks (301 blocks) wraps
    // the block numbers from 255 back to 0; size 0 sends no data block at all.
    for (std::size_t off = 0, n = 1; off < p.size; off += p.block, ++n) {
        // The last block is partial, and Block pads it with 0x1A; im.data must still equal image,
        // so the receiver cuts at the announced size.
        const std::size_t len = std::min(p.block, p.size - off);
        std::vector<std::uint8_t> part(image.begin() + static_cast<long>(off),
                                       image.begin() + static_cast<long>(off + len));
        EXPECT_EQ(t.Exchange(Block(static_cast<std::uint8_t>(n), part, p.block, p.mode)), ack) << n;
        // Records the field size, not the payload length: 1500 bytes in 1024-byte blocks give
        // {1024, 1024}.
        sizes.push_back(static_cast<int>(p.block));
    }
    const std::string eot(1, static_cast<char>(sim::kEot));
    // The first EOT is NAKed; the second is ACKed and followed by the start character for the next
    // header.
    EXPECT_EQ(t.Exchange(eot), nak);
    EXPECT_EQ(t.Exchange(eot), std::string(1, static_cast<char>(sim::kAck)) + start);
    // An empty block 0 ends the batch; after its ACK the model is back in the menu.
    const std::string afterEnd = t.Exchange(Block(0, {}, 1024, p.mode));
    EXPECT_EQ(afterEnd.substr(0, ack.size()), ack);
    EXPECT_EQ(t.model.state(), State::BootloaderMenu);

    ASSERT_EQ(t.model.summary().images.size(), 1u);
    const sim::ReceivedImage& im = t.model.summary().images[0];
    EXPECT_TRUE(im.complete);
    EXPECT_EQ(im.mode, p.mode);
    EXPECT_EQ(im.headerPath, "c:/fw/image.dfu");
    EXPECT_EQ(im.headerSizeField, std::to_string(p.size));
    EXPECT_EQ(im.announcedSize, p.size);
    EXPECT_EQ(im.data, image);
    EXPECT_EQ(im.sha256, platform::Sha256Hex(image.data(), image.size()));
    EXPECT_EQ(im.blockSizes, sizes);
}

INSTANTIATE_TEST_SUITE_P(Modes, TrackerReceiver,
                         ::testing::Values(Transfer{'C', 1500, 1024}, Transfer{'C', 1500, 128},
                                           Transfer{'G', 3000, 1024},
                                           Transfer{static_cast<char>(sim::kNak), 700, 128},
                                           Transfer{'C', 0, 1024}, Transfer{'C', 300 * 1024 + 5, 1024}),
                         [](const ::testing::TestParamInfo<Transfer>& info) {
                             const char mode = info.param.mode;
                             // Gives names such as "C_1500_bytes_in_1024"; NAK has no printable
                             // character, so it is spelled out.
                             return std::string(mode == 'C'   ? "C"
                                                : mode == 'G' ? "G"
                                                              : "NAK") +
                                    "_" + std::to_string(info.param.size) + "_bytes_in_" +
                                    std::to_string(info.param.block);
                         });

TEST(TrackerReceiverChecks, BadBlocksAreRejectedAndADuplicateIsTakenOnce) {
    // Checksum, CRC and streaming modes each get a fresh Tracker.
    const char kModes[] = {'C', static_cast<char>(sim::kNak), 'G'};
    for (char mode : kModes) {
        SCOPED_TRACE(static_cast<int>(mode));
        Tracker t(WithStart(mode));
        t.startChar = mode;
        t.StartReceiver();
        const bool streaming = mode == 'G';
        // "\x06" is ACK; streaming mode sends none.
        const std::string ack = streaming ? "" : "\x06";
        t.Exchange(Block(0, Header("a.dfu", "256"), 1024, mode));
        const std::vector<std::uint8_t> image = Image(256);
        const std::vector<std::uint8_t> first(image.begin(), image.begin() + 128);
        const std::vector<std::uint8_t> second(image.begin() + 128, image.end());

        // Only a non-streaming sender can resend. The corrupt blocks (check byte flipped,
        // complement zeroed where block 1 needs 0xFE, number 3 where 1 is due) must each get NAK
        // "\x15".
        if (!streaming) {
            std::string badCheck = Block(1, first, 128, mode);
            badCheck.back() = static_cast<char>(badCheck.back() ^ 0x01);
            std::string badComplement = Block(1, first, 128, mode);
            badComplement[2] = 0x00;
            const std::string wrongNumber = Block(3, first, 128, mode);
            for (const std::string& bad : {badCheck, badComplement, wrongNumber}) {
                EXPECT_EQ(t.Exchange(bad), "\x15");
            }
        }
        EXPECT_EQ(t.Exchange(Block(1, first, 128, mode)), ack);
        EXPECT_EQ(t.Exchange(Block(1, first, 128, mode)), ack);  // duplicate: answered, dropped
        EXPECT_EQ(t.Exchange(Block(2, second, 128, mode)), ack);
        if (streaming) {
            // A streaming sender cannot repeat a block: a bad one cancels the transfer.
            std::string bad = Block(3, first, 128, mode);
            // Index 5 is the third data byte after the three-byte frame head, so the number and
            // complement stay right and only the CRC fails.
            bad[5] = static_cast<char>(bad[5] ^ 0x40);
            // Two CAN bytes end the transfer; 1.1 s later the model is back in the menu.
            EXPECT_EQ(t.Exchange(bad), "\x18\x18");
            t.TextFor(Ms(1100));
            EXPECT_EQ(t.model.state(), State::BootloaderMenu);
        }
        EXPECT_EQ(t.model.summary().images[0].data, image);
        // The duplicate block 1 is not counted again.
        EXPECT_EQ(t.model.summary().images[0].blockSizes, (std::vector<int>{128, 128}));
    }
}

TEST(TrackerReceiverChecks, APartialBlockIsDroppedAndAStalledTransferCancelled) {
    Tracker t;
    t.StartReceiver();
    t.Exchange(Block(0, Header("a.dfu", "100"), 1024, 'C'));
    const std::string block = Block(1, Image(100), 128, 'C');
    // Only 60 of the 133 frame bytes are sent.
    t.Send(block.substr(0, 60));
    // After about a second of silence inside a block, the partial frame is dropped and NAKed.
    EXPECT_EQ(t.TextFor(Ms(1100)), "\x15");
    EXPECT_EQ(t.Exchange(block), "\x06");
    // Ten seconds with no next block after the ACK cancel the transfer with two CANs.
    EXPECT_EQ(t.TextFor(Ms(10'100)), "\x18\x18");
    // The rest of a block in flight is not taken for menu keys ("2" would restart the tracker).
    t.Send(std::string(200, '2'));
    t.TextFor(Ms(1100));
    EXPECT_EQ(t.model.state(), State::BootloaderMenu);
    EXPECT_EQ(t.model.summary().restarts, 0);
    // The cancelled image stays marked incomplete.
    EXPECT_FALSE(t.model.summary().images[0].complete);
}

// ---------------------------------------------------------------- receiver faults

// Runs a sender that repeats what is NAKed (up to 10 times) and reports every answer it saw per block.
struct SenderRun {
    // Each attempt appends its answer, so a block that was NAKed and resent adds several entries.
    std::vector<std::string> answers;  // per block sent: header, data blocks..., EOT, EOT, end block
    bool cancelled = false;
};

// Frames are the header, the data in 1024-byte blocks, a single EOT and an empty block 0; the EOT
// is resent after its NAK, which produces the usual two-EOT ending.
SenderRun SendWithRetries(Tracker& t, const std::vector<std::uint8_t>& image, char mode) {
    SenderRun run;
    std::vector<std::string> frames = {Block(0, Header("x.dfu", std::to_string(image.size())), 1024, mode)};
    for (std::size_t off = 0, n = 1; off < image.size(); off += 1024, ++n) {
        const std::size_t len = std::min<std::size_t>(1024, image.size() - off);
        frames.push_back(
            Block(static_cast<std::uint8_t>(n),
                  {image.begin() + static_cast<long>(off), image.begin() + static_cast<long>(off + len)},
                  1024, mode));
    }
    frames.emplace_back(1, static_cast<char>(sim::kEot));
    frames.emplace_back(Block(0, {}, 1024, mode));
    for (const std::string& f : frames) {
        bool accepted = false;
        for (int attempt = 0; attempt < 10 && !accepted; ++attempt) {
            const std::string a = t.Exchange(f);
            run.answers.push_back(a);
            // CAN CAN anywhere in an answer ends the run at once.
            if (a.find("\x18\x18") != std::string::npos) {
                run.cancelled = true;
                return run;
            }
            // Silence, an answer starting with ACK, or any answer in streaming mode counts as
            // taken; NAK or a single CAN causes a resend.
            accepted = a.empty() || a[0] == '\x06' || mode == 'G';
            if (!accepted) t.TextFor(Ms(500));  // quiet wait, then send it whole again
        }
        // After ten rejected attempts the rest of the batch is not sent.
        if (!accepted) return run;
    }
    return run;
}

TEST(TrackerReceiverFaults, EachSwitchDoesWhatItSays) {
    struct Case {
        const char* name;
        void (*set)(sim::TrackerFaults&);
        std::vector<std::string> answers;
        bool complete;
    };
    // A 2000-byte image needs two 1024-byte blocks, so the plain run is header, two blocks, EOT
    // with NAK, EOT with ACK and 'C', and the end block with ACK and the menu; "NAK block 1
    // always" stops after ten NAKs.
    const std::string A = "\x06", N = "\x15", C = "C", X = "\x18";
    const std::vector<Case> cases = {
        {"none", [](sim::TrackerFaults&) {}, {A + C, A, A, N, A + C, A + "\r\nqk"}, true},
        {"NAK block 2 twice",
         [](sim::TrackerFaults& f) { f.nakBlock = 2, f.nakTimes = 2; },
         {A + C, A, N, N, A, N, A + C, A + "\r\nqk"},
         true},
        {"NAK the header once",
         [](sim::TrackerFaults& f) { f.nakBlock = 0, f.nakTimes = 1; },
         {N, A + C, A, A, N, A + C, A + "\r\nqk"},
         true},
        {"NAK block 1 always",
         [](sim::TrackerFaults& f) { f.nakBlock = 1, f.nakTimes = -1; },
         {A + C, N, N, N, N, N, N, N, N, N, N},
         false},
        {"CAN CAN after block 1",
         [](sim::TrackerFaults& f) { f.canCanAfterBlock = 1; },
         {A + C, X + X},
         false},
        {"single CAN after block 2",
         [](sim::TrackerFaults& f) { f.singleCanAfterBlock = 2; },
         {A + C, A, X, A, N, A + C, A + "\r\nqk"},
         true},
        {"ACK twice after the header",
         [](sim::TrackerFaults& f) { f.ackTwiceAfterHeader = true; },
         {A + A + C, A, A, N, A + C, A + "\r\nqk"},
         true},
    };
    const std::vector<std::uint8_t> image = Image(2000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrackerConfig config;
        c.set(config.faults);
        Tracker t(config);
        t.StartReceiver();
        const SenderRun run = SendWithRetries(t, image, 'C');
        // Only the CAN CAN case may report the run cancelled.
        EXPECT_EQ(run.cancelled, std::string(c.name).starts_with("CAN CAN"));
        ASSERT_EQ(run.answers.size(), c.answers.size());
        for (std::size_t i = 0; i < run.answers.size(); ++i) {
            // The answer to the end block is ACK and the menu: only its start is compared.
            const bool menu = c.answers[i].ends_with("qk");
            EXPECT_EQ(menu ? run.answers[i].substr(0, c.answers[i].size()) : run.answers[i], c.answers[i])
                << i;
        }
        // at(0) throws if no image was recorded, so the case fails rather than reading past the
        // end.
        const sim::ReceivedImage& im = t.model.summary().images.at(0);
        EXPECT_EQ(im.complete, c.complete);
        if (c.complete) {
            EXPECT_EQ(im.data, image);
        }
    }
}

TEST(TrackerReceiverFaults, NoiseBeforeStartAndPortVanishingInTheTransfer) {
    {
        TrackerConfig config;
        config.startInBootloader = true;
        config.faults.noiseBeforeStart = true;
        Tracker t(config);
        // Drains the startup text before the key.
        t.TextFor(Ms(50));
        t.Send("1");
        const std::string text = t.TextFor(Ms(1100));
        const std::size_t abort = text.find("abort"), start = text.find('C');
        ASSERT_NE(start, std::string::npos);
        // Text between the answer and the first start character.
        EXPECT_GT(Lines(text.substr(abort, start - abort)).size(), 1u);
        // The noise holds neither 'G' nor a NAK byte, so it cannot pass for another start
        // character.
        EXPECT_EQ(text.find_first_of(std::string("G\x15", 2)), std::string::npos);
    }
    {
        TrackerConfig config;
        config.faults.vanishDuringTransferAtBlock = 2;
        Tracker t(config);
        t.StartReceiver();
        const std::uint32_t epoch = t.model.PortEpoch();
        // The header announces 3000 bytes, three blocks, and the port is set to vanish at block 2.
        t.Exchange(Block(0, Header("x.dfu", "3000"), 1024, 'C'));
        t.Exchange(Block(1, Image(1024), 1024, 'C'));
        t.Send(Block(2, Image(1024), 1024, 'C'));
        t.world.Sleep(100);
        char c;
        // Once the port has vanished, a read on the old handle returns -1.
        EXPECT_EQ(t.dev->Read(&c, 1), -1);
        EXPECT_FALSE(t.model.PortPresent());
        EXPECT_NE(t.model.PortEpoch(), epoch);
        t.dev.reset();
        // Within 5 s the port comes back and can be opened again.
        t.world.RunUntil(t.world.Now() + Ms(5000));
        EXPECT_TRUE(t.model.PortPresent());
        EXPECT_TRUE(t.Open());
    }
}

// ---------------------------------------------------------------- determinism, summary, digest

TEST(TrackerModelWhole, SameInputsSameBytesAtTheSameTimes) {
    auto run = [] {
        TrackerConfig config;
        config.settingFields = sim::GenerateSettingFields(30);
        config.faults.noiseBetweenReports = true;
        Tracker t(config);
        t.Send(kPrepare + kList);
        // The 400 ms deadline is absolute, so both runs stop reading at the same moment.
        std::vector<Got> got = t.ReadUntil(Ms(400));
        t.Send(kEnterBootloader);
        t.world.Sleep(400);
        t.Send("1");
        const std::vector<Got> more = t.ReadUntil(t.world.Now() + Ms(2500));
        got.insert(got.end(), more.begin(), more.end());
        std::vector<std::pair<Nanos, char>> out;
        for (const Got& g : got) out.emplace_back(g.at, g.byte);
        return out;
    };
    const auto a = run();
    EXPECT_GT(a.size(), 1000u);
    // A second run from scratch must give the same bytes at the same times.
    EXPECT_EQ(a, run());
}

TEST(TrackerModelWhole, SummaryJsonCarriesTheSummary) {
    Tracker t;
    // The restore line holds a quote and a backslash, which the JSON must escape as \" and \\; the
    // stored line has no CR LF.
    t.Send("FRS,FennicTekQK-715,0,1,\"B\\2*QQ!\r\n");
    t.world.Sleep(100);
    const std::string j = t.model.SummaryJson();
    EXPECT_NE(j.find("\"restoreLines\": [\"FRS,FennicTekQK-715,0,1,\\\"B\\\\2*QQ!\"]"), std::string::npos)
        << j;
    // No transfer took place, so the image list is empty.
    EXPECT_NE(j.find("\"images\": []"), std::string::npos);
    EXPECT_NE(j.find("\"listings\": 0"), std::string::npos);
}

TEST(Sha256, KnownDigests) {
    // The inputs cover zero, one and two 64-byte blocks (the 56-byte text needs a second block for
    // its padding) and a million-byte input of many blocks.
    const std::pair<std::string, std::string> cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& [in, want] : cases) {
        EXPECT_EQ(platform::Sha256Hex(reinterpret_cast<const std::uint8_t*>(in.data()), in.size()), want);
    }
}

}  // namespace
