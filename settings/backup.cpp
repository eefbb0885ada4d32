#include "settings/backup.h"

#include <array>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "device/commands.h"
#include "device/device_line.h"
#include "platform/clock.h"
#include "platform/line_text.h"
#include "settings/line_count.h"
#include "settings/profile_store.h"

namespace settings {

namespace {

// The bar counts reports up to 50; longer listings leave it full.
constexpr std::int32_t kProgressHigh = 50;
// The tracker needs a moment after the port opens before it takes commands, and between the two requests.
constexpr std::uint32_t kAfterOpenMs = 1000;
constexpr std::uint32_t kBetweenRequestsMs = 100;
// Text keeps coming but no expected report for this long: the tracker may have missed the requests.
constexpr platform::Tick kResendAfterMs = 10000;
// The whole capture, from the first requests.
constexpr platform::Tick kCaptureLimitMs = 120000;
// A line holds at most this many characters before its line feed; a longer one is dropped.
constexpr std::size_t kLineBufferSize = 512;
constexpr std::size_t kMaxLineLength = kLineBufferSize - 1;
// Set when the end report is accepted; the counter then moves on to 255.
constexpr std::uint8_t kListingComplete = 254;
// A failed read returns at once (a port that hung up); waiting as long as a silent read would keeps the
// capture from spinning until its limit.
constexpr std::uint32_t kAfterFailedReadMs = 100;

std::mutex g_lastBackupMutex;
BackupRecord g_lastBackup;

using device::CloseLineAndFail;
using session::kErrorBox;
using session::kErrorBoxOkCancel;

void SendRequests() {
    // Failed writes are not looked at: a tracker that did not get the requests stays silent, which ends in
    // the capture's time limit.
    const std::string first = device::CommandLine(device::kSettingsRequestFirst);
    const std::string second = device::CommandLine(device::kSettingsRequestSecond);
    device::g_hDeviceLine->Write(first.data(), first.size());
    platform::Sleep(kBetweenRequestsMs);
    device::g_hDeviceLine->Write(second.data(), second.size());
}

class Capture {
public:
    explicit Capture(session::PageLink& page) : page_(page) {}

    // Runs line attempts until the line is closed: by the end report, a wrong first report or the time limit.
    void Run() {
        captureStart_ = lastProgress_ = platform::GetTickCount();
        g_lineCount = 0;
        while (device::g_hDeviceLine) {
            Attempt();
            if (platform::Elapsed(captureStart_, platform::GetTickCount()) > kCaptureLimitMs) {
                device::CloseDeviceLine();
            }
        }
    }

    // Only an accepted end report makes a listing whole; a counter at 254 or 255 may also come from setting
    // reports alone when the time limit cut the listing short.
    bool complete() const { return complete_; }
    const std::vector<std::u16string>& lines() const { return lines_; }

private:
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
                platform::Sleep(kAfterFailedReadMs);
                return;
            }
            if (got == 0 || n == kMaxLineLength) return;
            line[n++] = byte;
            if (byte == '\n') {
                Evaluate(std::string_view(line.data(), n));
                return;
            }
            if (platform::Elapsed(lastProgress_, platform::GetTickCount()) > kResendAfterMs) {
                SendRequests();
                lastProgress_ = platform::GetTickCount();
            }
        }
    }

    void Evaluate(std::string_view line) {
        if (!device::IsDeviceReport(line)) return;
        const std::u16string report = platform::FromLineText(line);
        if (g_lineCount == 0) {
            if (report.find(device::kFirstReportMarker) == std::u16string::npos) {
                device::CloseDeviceLine();
                return;
            }
        } else if (report.find(device::NextReportMarker(g_lineCount)) == std::u16string::npos) {
            if (report.find(device::EndReportMarker(g_lineCount)) == std::u16string::npos) return;
            g_lineCount = kListingComplete;
            complete_ = true;
            device::CloseDeviceLine();
        }
        lines_.push_back(device::BuildRestoreLine(report));
        ++g_lineCount;
        page_.SetProgressPos(g_lineCount);
        lastProgress_ = platform::GetTickCount();
    }

    session::PageLink& page_;
    platform::Tick captureStart_ = 0;
    platform::Tick lastProgress_ = 0;
    bool complete_ = false;
    std::vector<std::u16string> lines_;
};

int Backup(session::PageLink& page) {
    // Without a place for the profile the capture would be in vain; say so before the tracker is touched.
    std::string why;
    const std::string profilePath = ProfilePath(&why);
    if (profilePath.empty())
        return CloseLineAndFail(page, session::kBoxProfileNotWritten, kErrorBoxOkCancel, why);

    page.SetProgressRange(0, kProgressHigh);
    device::g_hDeviceLine = device::OpenDeviceLine();
    platform::Sleep(kAfterOpenMs);
    if (!device::g_hDeviceLine) {
        return CloseLineAndFail(page, session::kBoxPortUnavailable, kErrorBoxOkCancel, device::PortCause());
    }
    SendRequests();

    Capture capture(page);
    capture.Run();
    if (!capture.complete()) {
        return CloseLineAndFail(
            page, session::kBoxTimeout, kErrorBox,
            device::NoAnswerCause("no complete settings listing within " +
                                  std::to_string(kCaptureLimitMs / 1000) + " s from the tracker"));
    }

    BackupRecord record{profilePath, {}};
    if (!ReplaceProfile(profilePath, capture.lines(), &why, &record.replaced)) {
        return CloseLineAndFail(page, session::kBoxProfileNotWritten, kErrorBoxOkCancel, why);
    }
    {
        std::lock_guard lock(g_lastBackupMutex);
        g_lastBackup = record;
    }
    page.EndPage(session::IDOK);
    return 1;
}

}  // namespace

int BackupThread(session::PageLink& page) {
    try {
        return Backup(page);
    } catch (const std::exception& e) {
        // Nothing may leave the worker's thread; whatever went wrong, no profile was written.
        return CloseLineAndFail(page, session::kBoxProfileNotWritten, kErrorBoxOkCancel, e.what());
    } catch (...) {
        return CloseLineAndFail(page, session::kBoxProfileNotWritten, kErrorBoxOkCancel,
                                "an unexpected error");
    }
}

BackupRecord LastBackup() {
    std::lock_guard lock(g_lastBackupMutex);
    return g_lastBackup;
}

}  // namespace settings
