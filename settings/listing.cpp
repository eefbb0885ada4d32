#include "settings/listing.h"

#include <array>
#include <cstdint>
#include <string_view>

#include "device/commands.h"
#include "device/device_line.h"
#include "platform/text.h"
#include "platform/words.h"
#include "session/session.h"
#include "settings/line_count.h"
#include "settings/report.h"

namespace settings {

namespace {

// The tracker needs a moment between the two requests.
constexpr std::uint32_t kBetweenRequestsMs = 100;
// Text keeps coming but no expected report for this long: the tracker may have missed the requests.
constexpr platform::Tick kResendAfterMs = 10000;
// A line holds at most this many characters before its line feed; a longer one is dropped.
constexpr std::size_t kLineBufferSize = 512;
constexpr std::size_t kMaxLineLength = kLineBufferSize - 1;

class Capture {
public:
    explicit Capture(const ListingOptions& options) : options_(options) {}

    // Runs line attempts until the line is closed: by the end report, a wrong first report, a lost port or
    // the time limit.
    Listing Run() {
        SendListingRequests();
        captureStart_ = lastProgress_ = lastAsk_ = platform::GetTickCount();
        if (options_.progress != nullptr) g_lineCount = 0;
        while (device::g_hDeviceLine) {
            Attempt();
            const platform::Tick now = platform::GetTickCount();
            if (platform::Elapsed(captureStart_, now) > options_.limitMs) {
                device::CloseDeviceLine();
            } else if (!result_.anyReport && options_.askWhileSilentMs > 0 &&
                       platform::Elapsed(lastAsk_, now) > options_.askWhileSilentMs) {
                AskAgain();
            }
        }
        return result_;
    }

private:
    void AskAgain() {
        SendListingRequests();
        lastAsk_ = lastProgress_ = platform::GetTickCount();
    }

    void Attempt() {
        std::array<char, kLineBufferSize> line{};
        // The line's state is asked before every line, as the tracker's protocol was written for a line that
        // keeps an error state until asked. termios keeps none (a line error arrives as a zero byte in the
        // data), so this only asks; the count is not needed.
        device::g_hDeviceLine->BytesWaiting();
        std::size_t n = 0;
        for (;;) {
            char byte = 0;
            const long got = device::ReadDeviceLine(&byte, 1);
            if (got < 0) {
                // A hang-up: the port is gone, and reading on would only wait out the limit.
                result_.end = Listing::End::PortLost;
                result_.portError = device::g_hDeviceLine->LastError().text;
                device::CloseDeviceLine();
                return;
            }
            if (got == 0 || n == kMaxLineLength) return;
            line[n++] = byte;
            if (byte == '\n') {
                Evaluate(std::string_view(line.data(), n));
                return;
            }
            if (platform::Elapsed(lastProgress_, platform::GetTickCount()) > kResendAfterMs) AskAgain();
        }
    }

    void Evaluate(std::string_view line) {
        const std::optional<Report> report = ReadReport(line);
        // Status lines and other kinds the tracker sends unasked are no part of the listing.
        if (!report ||
            (report->kind != kFirstReport && report->kind != kSettingReport && report->kind != kEndReport)) {
            return;
        }
        if (report->kind == kFirstReport) {
            // After a request sent again, the listing starts over; the reports already taken come again.
            restarting_ = false;
            if (expected_ > 0) return;
            if (report->number != 0) {
                result_.end = Listing::End::WrongFirstReport;
                device::CloseDeviceLine();
                return;
            }
            Accept(*report);
            return;
        }
        if (expected_ == 0 || report->number > expected_) {
            // A report went missing (a pause inside a line drops it): ask for the listing again, once per
            // start over, rather than take a later report for the one awaited or for the end.
            if (!restarting_) {
                restarting_ = true;
                AskAgain();
            }
            return;
        }
        if (report->number < expected_) return;  // a repeat from a listing started over
        if (report->kind == kEndReport) {
            result_.end = Listing::End::Complete;
            device::CloseDeviceLine();
        }
        Accept(*report);
    }

    void Accept(const Report& report) {
        result_.anyReport = true;
        result_.lines.push_back(report.restoreLine);
        ++expected_;
        if (options_.progress != nullptr) {
            g_lineCount = static_cast<decltype(g_lineCount)>(result_.lines.size());
            options_.progress->SetProgressPos(static_cast<std::int32_t>(g_lineCount));
        }
        lastProgress_ = platform::GetTickCount();
    }

    const ListingOptions& options_;
    Listing result_;
    std::uint32_t expected_ = 0;  // the number of the next report; 0 while the first is awaited
    bool restarting_ = false;     // asked again; waiting for the listing to start over
    platform::Tick captureStart_ = 0;
    platform::Tick lastProgress_ = 0;
    platform::Tick lastAsk_ = 0;
};

}  // namespace

void SendListingRequests() {
    const std::string first = device::CommandLine(device::kSettingsRequestFirst);
    const std::string second = device::CommandLine(device::kSettingsRequestSecond);
    device::g_hDeviceLine->Write(first.data(), first.size());
    platform::Sleep(kBetweenRequestsMs);
    device::g_hDeviceLine->Write(second.data(), second.size());
}

Listing ReadListing(const ListingOptions& options) { return Capture(options).Run(); }

std::string PortLostCause(const std::string& osError) {
    const std::string port = platform::ShownPath(session::g_selectedPort);
    if (osError.empty()) {
        return platform::Say(
            "порт %1 пропал, пока читались настройки трекера: проверьте, что кабель и его "
            "адаптер подключены, и запустите снова",
            {port});
    }
    return platform::Say(
        "порт %1 пропал, пока читались настройки трекера (%2): проверьте, что кабель и его "
        "адаптер подключены, и запустите снова",
        {port, osError});
}

}  // namespace settings
