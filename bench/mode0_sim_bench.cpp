// A whole upgrade-mode-0 run (restart, backup, bootloader entry, upload, restart, restore) at 115200 baud on
// the simulated clock, against the tracker model, with the real workers driven by the wizard's own sequence.
// Prints the simulated time of each page beside what it must take at least: the fixed waits of the steps, the
// bytes that have to cross the wire one after another, and the model's own answer delays. Also prints the
// host time the simulation took, and checks that the image arrived intact and the tracker adopted every
// restore line (exit status 1 if not; the timing itself never fails the program).
//
//   mode0_sim_bench
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "app/wizard.h"
#include "bench/bench_support.h"
#include "device/commands.h"
#include "platform/progress_text.h"
#include "platform/text.h"
#include "session/page_link.h"
#include "session/session.h"
#include "sim/sim_world.h"
#include "sim/tracker_model.h"
#include "ymodem/upload_step.h"

namespace {

using bench::CpuSeconds;
using bench::TempFolder;

using sim::Nanos;

constexpr const char* kPort = "/dev/ttySIM0";
constexpr std::uint32_t kBaud = 115200;
constexpr double kBytesPerMs = kBaud / 10.0 / 1000.0;  // 8N1: ten bits a byte
constexpr int kSettingReports = 20;
constexpr std::size_t kImageSize = 256 * 1024;

// The fixed waits of the steps, in ms.
constexpr double kRestartWaits = 1000 + 100 + 1000;  // before the key, after it, before the port is let go
constexpr double kBackupWaits = 1000 + 100;          // after the open, between the two requests
constexpr double kEntryCommandWaits = 100 + 100 + 1000;
constexpr double kEntryKeyWait = 100;
constexpr double kEntryAfterAnswer = 500;
constexpr double kUploadDiscard = 30;  // before every attempt of a block or EOT
constexpr double kUploadPoll = 10;     // every reply is seen at a poll, 10 ms apart
constexpr double kUploadQuiet = 500;   // after the first EOT's NAK
constexpr double kRestorePerLine = 1000;
constexpr double kAfterSequence = 100;

// The model's answer delays (sim/tracker_model.cpp): from a request's line end to the first report; from the
// key "1" to the answer; from the answer to the receiver's first start character.
constexpr double kModelTurnaround = 20;
constexpr double kModelKeyAnswer = 10;
constexpr double kModelFirstStartChar = 1000;

// YModem in 'C' mode: STX, number, complement, 1024 data bytes, CRC-16.
constexpr double kFrameBytes = 1029;

double WireMs(double bytes) { return bytes / kBytesPerMs; }
double CeilToPoll(double ms) { return std::ceil(ms / kUploadPoll - 1e-9) * kUploadPoll; }

struct Traffic {
    std::uint64_t toTracker = 0;
    std::uint64_t fromTracker = 0;
};

// The tracker model behind a counter of the bytes each way, booked to the page that is running.
class CountingTracker final : public sim::FarEnd {
public:
    explicit CountingTracker(sim::TrackerModel& model) : model_(model) {}

    void SetSlot(std::size_t slot) {
        slot_ = slot;
        if (traffic_.size() <= slot) traffic_.resize(slot + 1);
    }
    const Traffic& traffic(std::size_t slot) const { return traffic_.at(slot); }

    void OnByte(Nanos now, std::uint8_t byte, sim::LineOut& out) override {
        ++traffic_[slot_].toTracker;
        Counted counted(out, traffic_[slot_]);
        model_.OnByte(now, byte, counted);
    }
    std::optional<Nanos> NextTimer() const override { return model_.NextTimer(); }
    void OnTimer(Nanos now, sim::LineOut& out) override {
        Counted counted(out, traffic_[slot_]);
        model_.OnTimer(now, counted);
    }
    bool PortPresent() const override { return model_.PortPresent(); }
    std::uint32_t PortEpoch() const override { return model_.PortEpoch(); }
    void OnOpen(Nanos now) override { model_.OnOpen(now); }
    void OnClose(Nanos now) override { model_.OnClose(now); }

private:
    class Counted final : public sim::LineOut {
    public:
        Counted(sim::LineOut& out, Traffic& traffic) : out_(out), traffic_(traffic) {}
        void Send(const std::uint8_t* data, std::size_t count) override {
            traffic_.fromTracker += count;
            out_.Send(data, count);
        }

    private:
        sim::LineOut& out_;
        Traffic& traffic_;
    };

    sim::TrackerModel& model_;
    std::size_t slot_ = 0;
    std::vector<Traffic> traffic_ = std::vector<Traffic>(1);
};

// A page as the console has it, minus the terminal: outcomes and boxes are recorded, the upload progress
// message goes to the upload page's own handling.
class RecordingPage final : public session::PageLink {
public:
    void SetProgressRange(std::int32_t, std::int32_t) override {}
    void SetProgressPos(std::int32_t) override {}
    void UploadProgress(std::uint32_t chunk, std::uint64_t, std::uint64_t) override {
        ++progressMessages;
        ymodem::HandleUploadProgress(*this, chunk);
    }
    int ErrorBox(std::u16string_view text, unsigned) override {
        boxes.push_back(platform::ToNarrow(text));
        return session::kOk;
    }
    void EndPage(int outcome) override { outcomes.push_back(outcome); }

    std::vector<int> outcomes;
    std::vector<std::string> boxes;
    int progressMessages = 0;
};

struct PageRun {
    int id = 0;
    Nanos start = 0;
    Nanos end = 0;
    bool worked = false;
    std::vector<int> outcomes;
    std::vector<std::string> boxes;
};

// Runs each working page's worker on this thread; the option, file and finish pages do nothing (the mode,
// port and file are set before the sequence starts).
class InPlaceRunner final : public app::PageRunner {
public:
    InPlaceRunner(sim::SimWorld& world, CountingTracker& tracker) : world_(world), tracker_(tracker) {}

    void RunPage(int pageId) override {
        tracker_.SetSlot(runs.size());
        PageRun run;
        run.id = pageId;
        run.start = world_.Now();
        if (const app::PageWorker worker = app::WorkerForPage(pageId)) {
            app::PrepareWorkerPage(pageId);
            RecordingPage page;
            worker(page);
            run.worked = true;
            run.outcomes = page.outcomes;
            run.boxes = page.boxes;
        }
        run.end = world_.Now();
        runs.push_back(run);
        tracker_.SetSlot(runs.size());  // the pause after the sequence
    }

    void Refuse(const std::string& why) override { refusal = why; }

    std::vector<PageRun> runs;
    std::string refusal;

private:
    sim::SimWorld& world_;
    CountingTracker& tracker_;
};

const char* PageName(int id) {
    switch (id) {
        case app::kOptionPage:
            return "option";
        case app::kFilePage:
            return "file";
        case app::kRestartPage:
            return "restart";
        case app::kBackupPage:
            return "backup";
        case app::kBootloaderPage:
            return "bootloader entry";
        case app::kUploadPage:
            return "upload";
        case app::kRestorePage:
            return "restore";
        case app::kFinishPage:
            return "finish";
        default:
            return "?";
    }
}

// What a page must take at least, split by where it comes from.
struct Required {
    double waits = 0;     // fixed waits of the step
    double wire = 0;      // bytes that cross the wire one after another, not hidden in a wait
    double model = 0;     // the model's answer delays not hidden in a wait
    double rounding = 0;  // replies seen only at the next 10 ms poll
    const char* note = "";
    double total() const { return waits + wire + model + rounding; }
};

std::vector<std::uint8_t> MakeImage() {
    std::vector<std::uint8_t> image(kImageSize);
    std::uint32_t x = 0x2545F491u;
    for (auto& b : image) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return image;
}

// The profile's lines as text (UTF-16 LE with its byte-order mark; the tracker speaks ASCII), without CR LF.
std::vector<std::string> ReadProfile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> lines;
    if (bytes.size() < 2 || bytes[0] != '\xFF' || bytes[1] != '\xFE') return lines;
    std::string text;
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) text.push_back(bytes[i]);
    std::size_t start = 0;
    for (std::size_t crlf; (crlf = text.find("\r\n", start)) != std::string::npos; start = crlf + 2)
        lines.push_back(text.substr(start, crlf - start));
    if (start < text.size()) lines.push_back(text.substr(start) + " (no CR LF)");
    return lines;
}

}  // namespace

int main() {
    TempFolder temp("qk950-mode0");
    if (temp.path().empty()) {
        std::perror("mode0_sim_bench: temporary folder");
        return 1;
    }
    const std::vector<std::uint8_t> image = MakeImage();
    const std::filesystem::path imagePath = temp.path() / "firmware.dfu";
    {
        std::ofstream out(imagePath, std::ios::binary);
        out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    }
    ::setenv("XDG_STATE_HOME", (temp.path() / "state").c_str(), 1);
    platform::SetProgressTextSink([](std::string_view) {});

    sim::TrackerConfig config;
    config.settingFields = sim::GenerateSettingFields(kSettingReports);
    config.startChar = 'C';
    config.baud = kBaud;
    sim::TrackerModel model(config);
    CountingTracker tracker(model);
    sim::SimWorld world;
    world.AddPort(kPort, tracker, kBaud);
    world.Install();

    session::g_upgradeMode = session::kKeepSettings;
    session::g_selectedPort = platform::Utf16(kPort);
    session::g_firmwarePath = platform::Utf16(imagePath.string());

    InPlaceRunner runner(world, tracker);
    const Nanos simStart = world.Now();
    const double cpu0 = CpuSeconds();
    const auto wall0 = std::chrono::steady_clock::now();
    app::RunWizardSequence(runner);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    const double cpu = CpuSeconds() - cpu0;
    const Nanos simEnd = world.Now();
    world.Uninstall();

    // ---- what each page must take
    const double byteMs = WireMs(1);
    const double firstRequestBytes =
        static_cast<double>(device::CommandLine(device::kSettingsRequestFirst).size());
    const double blocks =
        std::ceil(static_cast<double>(kImageSize) / 1024) + 2;  // data, header, end of batch
    std::vector<Required> required;
    for (std::size_t i = 0; i < runner.runs.size(); ++i) {
        const Traffic& t = tracker.traffic(i);
        Required r;
        switch (runner.runs[i].id) {
            case app::kRestartPage:
                r.waits = kRestartWaits;
                r.note = "key \"2\" leaves during the 100 ms wait";
                break;
            case app::kBackupPage:
                // The first request leaves during the 100 ms wait; the second, the model's turnaround and the
                // whole listing lie one after another.
                r.waits = kBackupWaits;
                r.wire = WireMs(static_cast<double>(t.toTracker) - firstRequestBytes +
                                static_cast<double>(t.fromTracker));
                r.model = kModelTurnaround;
                r.note = "2nd request + listing on the wire, 20 ms model turnaround";
                break;
            case app::kBootloaderPage:
                // The command leaves in its 100 ms wait, the bootloader starts within the 1000 ms one, and
                // one key is answered (10 ms + the answer's bytes) within its 100 ms.
                r.waits = kEntryCommandWaits + kEntryKeyWait + kEntryAfterAnswer;
                r.note = "one key \"1\"; answer inside its 100 ms";
                break;
            case app::kUploadPage: {
                // The first 'C' comes 1010 ms after the "1" reached the model; the bootloader page's 600 ms
                // after that key have already passed. Every block and both EOTs: the discard, then the frame
                // and the one-byte reply on the wire, seen at the next poll.
                const double startChar = byteMs + kModelKeyAnswer + kModelFirstStartChar + byteMs -
                                         (kEntryKeyWait + kEntryAfterAnswer);
                const double blockWire = WireMs(kFrameBytes + 1);
                const double eotWire = WireMs(1 + 1);
                r.waits = (blocks + 2) * kUploadDiscard + kUploadQuiet;
                r.wire = blocks * blockWire + 2 * eotWire + 2 * byteMs;
                r.model = kModelKeyAnswer + kModelFirstStartChar - (kEntryKeyWait + kEntryAfterAnswer);
                r.rounding = (CeilToPoll(startChar) - startChar) +
                             blocks * (CeilToPoll(blockWire) - blockWire) +
                             2 * (CeilToPoll(eotWire) - eotWire);
                r.note = "258 blocks + 2 EOT; first 'C' 1010 ms after \"1\" less 600";
                break;
            }
            case app::kRestorePage:
                r.waits = kRestorePerLine * static_cast<double>(model.summary().restoreLines.size());
                r.note = "1000 ms per line; each line leaves in its wait";
                break;
            default:
                break;
        }
        required.push_back(r);
    }

    // ---- figures
    std::printf(
        "upgrade mode 0 on the simulated clock: %u baud, %d setting reports, %zu KiB image, 'C' mode\n",
        kBaud, kSettingReports, kImageSize / 1024);
    std::printf("wire: %.0f bytes/s (%.4f ms a byte); model delays from sim/tracker_model.cpp\n\n",
                kBytesPerMs * 1000, byteMs);
    std::printf("%-20s %9s %9s | %8s %8s %7s %7s %9s | %9s %7s\n", "page", "bytes->tr", "bytes<-tr", "waits",
                "wire", "model", "poll", "required", "measured", "diff");
    double requiredTotal = kAfterSequence;
    for (std::size_t i = 0; i < runner.runs.size(); ++i) {
        const PageRun& run = runner.runs[i];
        const Required& r = required[i];
        const double measured = sim::ToMs(run.end - run.start);
        requiredTotal += r.total();
        const double diff = r.total() > 0 ? (measured / r.total() - 1) * 100 : 0;
        std::printf("%3d %-16s %9llu %9llu | %8.1f %8.1f %7.1f %7.1f %9.1f | %9.1f %+6.2f%%  %s\n", run.id,
                    PageName(run.id), static_cast<unsigned long long>(tracker.traffic(i).toTracker),
                    static_cast<unsigned long long>(tracker.traffic(i).fromTracker), r.waits, r.wire, r.model,
                    r.rounding, r.total(), measured, diff, r.note);
    }
    const Nanos pagesEnd = runner.runs.empty() ? simStart : runner.runs.back().end;
    std::printf("%-20s %9s %9s | %8.1f %8s %7s %7s %9.1f | %9.1f\n", "after sequence", "", "", kAfterSequence,
                "", "", "", kAfterSequence, sim::ToMs(simEnd - pagesEnd));
    const double measuredTotal = sim::ToMs(simEnd - simStart);
    const double totalDiff = (measuredTotal / requiredTotal - 1) * 100;
    std::printf("%-20s %9s %9s | %8s %8s %7s %7s %9.1f | %9.1f %+6.2f%%\n", "whole run", "", "", "", "", "",
                "", requiredTotal, measuredTotal, totalDiff);
    std::printf("\ntarget: within 3%% of the required waits plus wire time: %s (%+.2f %%)\n",
                std::fabs(totalDiff) <= 3 ? "met" : "MISSED", totalDiff);
    std::printf("host time of the simulation: %.3f s wall, %.3f s CPU\n\n", wall, cpu);

    // ---- what reached the tracker
    bool ok = true;
    for (const PageRun& run : runner.runs) {
        const bool good =
            !run.worked || (run.outcomes == std::vector<int>{session::kOk} && run.boxes.empty());
        if (!good) {
            ok = false;
            std::printf(
                "page %d (%s) ended with %zu outcome(s), first %d, %zu box(es)%s%s\n", run.id,
                PageName(run.id), run.outcomes.size(), run.outcomes.empty() ? 0 : run.outcomes.front(),
                run.boxes.size(),
                run.boxes.empty() ? "" : ", first: ", run.boxes.empty() ? "" : run.boxes.front().c_str());
        }
    }
    const sim::TrackerSummary& summary = model.summary();
    const bool imageIntact =
        summary.images.size() == 1 && summary.images.front().complete && summary.images.front().data == image;
    ok = ok && imageIntact;
    std::printf("image: %zu batch(es), %zu of %zu bytes, %s\n", summary.images.size(),
                summary.images.empty() ? std::size_t{0} : summary.images.front().data.size(), image.size(),
                imageIntact ? "complete and intact" : "NOT INTACT");

    std::vector<std::string> expected;
    const std::string prefix(device::kRestoreLinePrefix);
    expected.push_back(prefix + "1,0," + config.firstFields + "*QQ!");
    for (int n = 1; n <= kSettingReports; ++n)
        expected.push_back(prefix + "0," + std::to_string(n) + "," +
                           config.settingFields[static_cast<std::size_t>(n - 1)] + "*QQ!");
    expected.push_back(prefix + "2," + std::to_string(kSettingReports + 1) + "," + config.endFields + "*QQ!");
    const std::vector<std::string> profile = ReadProfile(temp.path() / "state" / "qk950-tool" / "back.pro");
    const bool profileRight = profile == expected;
    const bool adopted = summary.restoreLines == expected;
    ok = ok && profileRight && adopted;
    double minGap = 0;
    double maxGap = 0;
    for (std::size_t i = 1; i < summary.restoreLineTimes.size(); ++i) {
        const double gap = sim::ToMs(summary.restoreLineTimes[i] - summary.restoreLineTimes[i - 1]);
        minGap = i == 1 ? gap : std::min(minGap, gap);
        maxGap = std::max(maxGap, gap);
    }
    std::printf("profile: %zu lines, %s\n", profile.size(),
                profileRight ? "the listing's restore lines" : "NOT THE LISTING'S RESTORE LINES");
    std::printf("restore: the tracker adopted %zu of %zu lines, %s; %.1f to %.1f ms apart\n",
                summary.restoreLines.size(), expected.size(), adopted ? "all, in order" : "NOT ALL IN ORDER",
                minGap, maxGap);
    std::printf(
        "tracker: %d listing(s), %d bootloader start(s), %d key \"1\", %d restart(s) from the bootloader\n",
        summary.listings, summary.bootloaderEntries, summary.keyOnes, summary.restarts);
    std::printf("result: %s\n", ok ? "run complete" : "RUN FAILED");
    return ok ? 0 : 1;
}
