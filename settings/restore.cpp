#include "settings/restore.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "device/device_line.h"
#include "platform/clock.h"
#include "platform/line_text.h"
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

constexpr std::u16string_view kBoxProfileUnreadable = u"Couldn't open profile!!";
constexpr std::u16string_view kBoxPortUnavailable = u"Couldn't open serial port!!";
constexpr std::u16string_view kBoxWriteFailed = u"Couldn't write data!!";

int Fail(session::PageLink& page, std::u16string_view text, unsigned flags) {
    device::CloseDeviceLine();
    page.ErrorBox(text, flags);
    page.EndPage(session::IDCANCEL);
    return 0;
}

// Every line of the profile with its line end, or false when it cannot be opened or read to its end.
bool LoadProfile(const std::string& path, std::vector<std::u16string>* lines) {
    CStdioFileEx file;
    if (!file.Open(path, kProfileReadFlags)) return false;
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
    } catch (const CFileException&) {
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
// line's code page lacks, is refused rather than cut or changed.
bool SendLine(const std::u16string& line) {
    std::string bytes;
    if (!platform::ToLineText(line, &bytes)) return false;
    if (bytes.size() + 1 > kSendBufferSize) return false;
    if (bytes.empty()) return true;
    return device::g_hDeviceLine->Write(bytes.data(), bytes.size()) == static_cast<long>(bytes.size());
}

int Restore(session::PageLink& page) {
    g_lineCount = 0;
    std::vector<std::u16string> lines;
    const std::string profilePath = ProfilePath();
    if (profilePath.empty() || !LoadProfile(profilePath, &lines)) {
        return Fail(page, kBoxProfileUnreadable, session::MB_ICONHAND);
    }
    // The bar control takes a 16-bit range: an empty profile gives 0..65535.
    page.SetProgressRange(0, static_cast<std::uint16_t>(lines.size() - 1));

    device::g_hDeviceLine = device::OpenDeviceLine();
    bool allSent = true;
    for (const std::u16string& line : lines) {
        if (!device::g_hDeviceLine) {
            return Fail(page, kBoxPortUnavailable, session::MB_OKCANCEL | session::MB_ICONHAND);
        }
        if (SendLine(line)) {
            platform::Sleep(kAfterLineMs);
        } else {
            // The technician chose to stay: the remaining lines still go out.
            allSent = false;
            page.ErrorBox(kBoxWriteFailed, session::MB_OKCANCEL | session::MB_ICONHAND);
            page.EndPage(session::IDCANCEL);
        }
        Drain();
        ++g_lineCount;
        page.SetProgressPos(g_lineCount);
    }
    device::CloseDeviceLine();
    // A line that did not reach the tracker means the settings are not restored; ending with IDOK would let
    // the finish page say they were.
    if (!allSent) return Fail(page, kBoxWriteFailed, session::MB_OKCANCEL | session::MB_ICONHAND);
    page.EndPage(session::IDOK);
    return 1;
}

}  // namespace

int RestoreThread(session::PageLink& page) {
    try {
        return Restore(page);
    } catch (...) {
        // Nothing may leave the worker's thread.
        return Fail(page, kBoxWriteFailed, session::MB_OKCANCEL | session::MB_ICONHAND);
    }
}

}  // namespace settings
