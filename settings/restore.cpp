#include "settings/restore.h"

#include <cerrno>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "device/device_line.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/line_text.h"
#include "platform/regular_file.h"
#include "platform/text.h"
#include "session/session.h"
#include "settings/line_count.h"
#include "settings/profile_store.h"
#include "settings/stdio_file_ex.h"

namespace settings {

namespace {

// Read in whatever encoding the file has: UTF-16 when it starts with the byte-order mark, else 8-bit text.
// Never through a link planted in the profile's place.
constexpr unsigned kProfileReadFlags =
    CStdioFileEx::typeText | CStdioFileEx::modeRead | CStdioFileEx::modeNoFollow;
// The tracker takes one setting at a time; its answer is not awaited, so the pause is the only pacing.
constexpr std::uint32_t kAfterLineMs = 1000;
// A line goes out in one write from a buffer of this size, its terminating zero included.
constexpr std::size_t kSendBufferSize = 1024;

using device::CloseLineAndFail;
using session::kErrorBox;
using session::kErrorBoxOkCancel;

// Every line of the profile with its line end, or false (with the reason in *why) when it cannot be opened
// or read to its end.
bool LoadProfile(const std::string& path, std::vector<std::u16string>* lines, std::string* why) {
    // Looked at without blocking first: a FIFO or a device planted as the profile would hang the step.
    const int fd = platform::OpenRegularFileForReading(path, "the settings profile", why, false);
    if (fd < 0) {
        const platform::PathInfo info = platform::Examine(path, false);
        if (info.kind == platform::PathInfo::Kind::Missing && info.error == ENOENT) {
            *why = "the settings profile " + path +
                   " does not exist: no settings were saved here yet; a keep-settings run saves them";
        }
        return false;
    }
    CStdioFileEx file;
    CFileException error;
    if (!file.Attach(fd, path, kProfileReadFlags, &error)) {
        *why = error.what();
        return false;
    }
    try {
        std::u16string line;
        for (;;) {
            if (file.ReadString(line)) {
                lines->push_back(line);
            } else if (file.AtEnd()) {
                break;
            }
            // Otherwise an 8-bit line that held nothing but its line end: nothing to send, and the lines
            // after it still count.
        }
        file.Close();
    } catch (const CFileException& e) {
        *why = e.what();
        return false;
    }
    return true;
}

// Throws away what the tracker said; its answers are not examined.
void Drain() {
    const long waiting = device::g_hDeviceLine->BytesWaiting();
    if (waiting <= 0) return;
    std::vector<char> discard(static_cast<std::size_t>(waiting) + 1);
    device::ReadDeviceLine(discard.data(), static_cast<std::size_t>(waiting));
}

// Sends one line whole, or not at all: a line that does not fit the send buffer, or holds a character the
// line's code page lacks, is refused rather than cut or changed. False with the reason in *why.
bool SendLine(const std::u16string& line, std::size_t number, std::string* why) {
    std::string bytes;
    const std::string which = "line " + std::to_string(number) + " of the profile";
    if (!platform::ToLineText(line, &bytes)) {
        *why = which + " holds a character the tracker's code page (Windows-1251) lacks; correct the profile";
        return false;
    }
    if (bytes.size() + 1 > kSendBufferSize) {
        *why =
            which + " is longer than " + std::to_string(kSendBufferSize - 1) + " bytes; correct the profile";
        return false;
    }
    if (bytes.empty()) return true;
    const long written = device::g_hDeviceLine->Write(bytes.data(), bytes.size());
    if (written == static_cast<long>(bytes.size())) return true;
    const std::string osError = written < 0 ? device::g_hDeviceLine->LastError().text : std::string();
    *why = which + " did not go out whole on " + platform::ShownPath(session::g_selectedPort) + " (" +
           (osError.empty() ? std::string("the write timed out") : osError) +
           "): check the port and the cable";
    return false;
}

int Restore(session::PageLink& page) {
    g_lineCount = 0;
    std::vector<std::u16string> lines;
    std::string why;
    const std::string profilePath = ProfilePath(&why);
    if (profilePath.empty() || !LoadProfile(profilePath, &lines, &why)) {
        return CloseLineAndFail(page, session::kBoxProfileUnreadable, kErrorBox, why);
    }
    // The bar control takes a 16-bit range: an empty profile gives 0..65535.
    page.SetProgressRange(0, static_cast<std::uint16_t>(lines.size() - 1));

    device::g_hDeviceLine = device::OpenDeviceLine();
    std::string firstFailure;
    std::size_t number = 0;
    for (const std::u16string& line : lines) {
        ++number;
        if (!device::g_hDeviceLine) {
            return CloseLineAndFail(page, session::kBoxPortUnavailable, kErrorBoxOkCancel,
                                    device::PortCause());
        }
        if (SendLine(line, number, &why)) {
            platform::Sleep(kAfterLineMs);
        } else {
            // The technician chose to stay: the remaining lines still go out.
            if (firstFailure.empty()) firstFailure = why;
            page.ErrorBoxBecause(session::kBoxDataNotWritten, kErrorBoxOkCancel, why);
            page.EndPage(session::IDCANCEL);
        }
        Drain();
        ++g_lineCount;
        page.SetProgressPos(g_lineCount);
    }
    device::CloseDeviceLine();
    // A line that did not reach the tracker means the settings are not restored; ending with IDOK would let
    // the finish page say they were.
    if (!firstFailure.empty()) {
        return CloseLineAndFail(
            page, session::kBoxDataNotWritten, kErrorBoxOkCancel,
            "not every line reached the tracker; the first that did not: " + firstFailure);
    }
    page.EndPage(session::IDOK);
    return 1;
}

}  // namespace

int RestoreThread(session::PageLink& page) {
    try {
        return Restore(page);
    } catch (const std::exception& e) {
        // Nothing may leave the worker's thread.
        return CloseLineAndFail(page, session::kBoxDataNotWritten, kErrorBoxOkCancel, e.what());
    } catch (...) {
        return CloseLineAndFail(page, session::kBoxDataNotWritten, kErrorBoxOkCancel, "an unexpected error");
    }
}

}  // namespace settings
