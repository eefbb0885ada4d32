#include "settings/restore.h"

#include <cerrno>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device/device_line.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/line_text.h"
#include "platform/regular_file.h"
#include "platform/text.h"
#include "platform/words.h"
#include "session/session.h"
#include "settings/line_count.h"
#include "settings/listing.h"
#include "settings/profile_check.h"
#include "settings/profile_store.h"
#include "settings/report.h"
#include "settings/stdio_file_ex.h"

namespace settings {

namespace {

// Read in whatever encoding the file has: UTF-16 when it starts with the byte-order mark, else 8-bit text.
// Never through a link planted in the profile's place.
constexpr unsigned kProfileReadFlags =
    CStdioFileEx::typeText | CStdioFileEx::modeRead | CStdioFileEx::modeNoFollow;
// The tracker takes one setting at a time; its answer is not awaited, so the pause is the only pacing.
constexpr std::uint32_t kAfterLineMs = 1000;
// The tracker answers its settings request once its application firmware runs; after a restart that takes
// seconds. It is asked again while it says nothing, up to the limit.
constexpr std::uint32_t kAfterOpenMs = 1000;
constexpr platform::Tick kAskWhileSilentMs = 2000;
constexpr platform::Tick kTrackerReadyLimitMs = 40000;
// After the lines, the listing shows what the tracker took; what it lacks is sent again, this many times.
constexpr int kResendRounds = 2;

std::mutex g_lastRestoreMutex;
RestoreRecord g_lastRestore;

using device::CloseLineAndFail;
using session::kErrorBox;
using session::kErrorBoxOkCancel;

// Every line of the profile with its line end, or false (with the reason in *why) when it cannot be opened
// or read to its end.
bool LoadProfile(const std::string& path, std::vector<std::u16string>* lines, std::string* why) {
    // Looked at without blocking first: a FIFO or a device planted as the profile would hang the step.
    platform::File opened = platform::OpenRegularFileForReading(path, "профиль настроек", why, false);
    if (!opened) {
        const platform::PathInfo info = platform::Examine(path, false);
        if (info.kind == platform::PathInfo::Kind::Missing && info.error == ENOENT) {
            *why = platform::Say(kNoProfileYet, {path});
        }
        return false;
    }
    CStdioFileEx file;
    CFileException error;
    if (!file.Attach(std::move(opened), path, kProfileReadFlags, &error)) {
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
    const std::string which = std::to_string(number);
    if (!platform::ToLineText(line, &bytes)) {
        *why = platform::Say(
            "строка %1 профиля содержит знак, которого нет в кодовой странице трекера "
            "(Windows-1251): исправьте профиль",
            {which});
        return false;
    }
    if (bytes.size() > kMaxRestoreLineBytes) {
        *why = platform::Say("строка %1 профиля длиннее %2 байт: исправьте профиль",
                             {which, std::to_string(kMaxRestoreLineBytes)});
        return false;
    }
    if (bytes.empty()) return true;
    const long written = device::g_hDeviceLine->Write(bytes.data(), bytes.size());
    if (written == static_cast<long>(bytes.size())) return true;
    const std::string osError = written < 0 ? device::g_hDeviceLine->LastError().text : std::string();
    *why = platform::Say("строка %1 профиля ушла в %2 не целиком (%3): проверьте порт и кабель",
                         {which, platform::ShownPath(session::g_selectedPort),
                          osError.empty() ? platform::Say("время записи истекло") : osError});
    return false;
}

// The line's text without its line end: how a setting is compared with what the tracker reports.
std::u16string WithoutLineEnd(std::u16string line) {
    while (!line.empty() && (line.back() == u'\n' || line.back() == u'\r')) line.pop_back();
    return line;
}

// Whether the tracker's listing holds `line` as it stands. The end report's number counts the settings of
// the firmware that runs, so only its fields are compared.
bool Listed(const std::u16string& line, const std::vector<std::u16string>& listing) {
    const std::optional<Report> wanted = ReadRestoreLine(line);
    for (const std::u16string& have : listing) {
        if (WithoutLineEnd(have) == WithoutLineEnd(line)) return true;
        if (wanted && wanted->kind == kEndReport) {
            const std::optional<Report> listed = ReadRestoreLine(have);
            if (listed && listed->kind == kEndReport && listed->fields == wanted->fields) return true;
        }
    }
    return false;
}

// What the tracker reports in place of `line`, for the message.
std::string Difference(const std::u16string& line, const std::vector<std::u16string>& listing) {
    const std::string wanted = platform::Utf8(WithoutLineEnd(line));
    const std::optional<Report> w = ReadRestoreLine(line);
    for (const std::u16string& have : listing) {
        const std::optional<Report> h = ReadRestoreLine(have);
        if (w && h && h->kind == w->kind && (h->number == w->number || h->kind == kEndReport))
            return platform::Say("%1 (у трекера: %2)", {wanted, platform::Utf8(h->fields)});
    }
    return platform::Say("%1 (трекер её не выдаёт)", {wanted});
}

int Restore(session::PageLink& page) {
    g_lineCount = 0;
    {
        std::lock_guard lock(g_lastRestoreMutex);
        g_lastRestore = RestoreRecord{};
    }
    std::vector<std::u16string> lines;
    std::string why;
    const std::string profilePath = ProfilePath(&why);
    if (profilePath.empty()) return CloseLineAndFail(page, session::kBoxProfileUnreadable, kErrorBox, why);
    // Checked again here: the file may have changed since the run began, and the windows' pages run the step
    // without the terminal's check before it.
    if (const std::string problem = RestoreProfileProblem(profilePath);
        !problem.empty() && platform::Examine(profilePath, false).kind == platform::PathInfo::Kind::File) {
        return CloseLineAndFail(page, session::kBoxProfileUnreadable, kErrorBox, problem);
    }
    if (!LoadProfile(profilePath, &lines, &why)) {
        return CloseLineAndFail(page, session::kBoxProfileUnreadable, kErrorBox, why);
    }
    // The bar control takes a 16-bit range.
    page.SetProgressRange(0, static_cast<std::uint16_t>(lines.size() - 1));

    device::g_hDeviceLine = device::OpenDeviceLine();
    if (!device::g_hDeviceLine) {
        return CloseLineAndFail(page, session::kBoxPortUnavailable, kErrorBoxOkCancel, device::PortCause());
    }
    // Lines sent before the application firmware listens are lost without a word: wait until it answers.
    platform::Sleep(kAfterOpenMs);
    const ListingOptions ask{kTrackerReadyLimitMs, kAskWhileSilentMs, nullptr};
    const Listing before = ReadListing(ask);
    if (before.end == Listing::End::PortLost) {
        return CloseLineAndFail(page, session::kBoxPortUnavailable, kErrorBox,
                                PortLostCause(before.portError));
    }
    if (!before.anyReport) {
        return CloseLineAndFail(
            page, session::kBoxTimeout, kErrorBox,
            device::NoAnswerCause(
                platform::Say("рабочая прошивка трекера не ответила на запрос настроек за %1 с, поэтому ни "
                              "одна настройка не "
                              "отправлена; трекер, возможно, ещё запускается или находится в загрузчике",
                              {std::to_string(kTrackerReadyLimitMs / 1000)})));
    }

    std::vector<std::size_t> toSend(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) toSend[i] = i;
    std::vector<std::u16string> listing;
    for (int round = 0;; ++round) {
        device::g_hDeviceLine = device::OpenDeviceLine();
        std::string firstFailure;
        for (const std::size_t i : toSend) {
            if (!device::g_hDeviceLine) {
                return CloseLineAndFail(page, session::kBoxPortUnavailable, kErrorBoxOkCancel,
                                        device::PortCause());
            }
            if (SendLine(lines[i], i + 1, &why)) {
                platform::Sleep(kAfterLineMs);
            } else {
                // The technician chose to stay: the remaining lines still go out.
                if (firstFailure.empty()) firstFailure = why;
                page.ErrorBoxBecause(session::kBoxDataNotWritten, kErrorBoxOkCancel, why);
                page.EndPage(session::kCancel);
            }
            Drain();
            if (round == 0) {
                ++g_lineCount;
                page.SetProgressPos(static_cast<std::int32_t>(g_lineCount));
            }
        }
        // A line that did not reach the tracker means the settings are not restored; ending with kOk would
        // let the finish page say they were.
        if (!firstFailure.empty()) {
            return CloseLineAndFail(
                page, session::kBoxDataNotWritten, kErrorBoxOkCancel,
                platform::Say("не все строки дошли до трекера; первая из недошедших: %1", {firstFailure}));
        }
        if (!device::g_hDeviceLine) {
            return CloseLineAndFail(page, session::kBoxPortUnavailable, kErrorBoxOkCancel,
                                    device::PortCause());
        }
        const Listing after = ReadListing(ask);
        if (after.end == Listing::End::PortLost) {
            return CloseLineAndFail(page, session::kBoxPortUnavailable, kErrorBox,
                                    PortLostCause(after.portError));
        }
        if (after.end != Listing::End::Complete) {
            return CloseLineAndFail(
                page, session::kBoxTimeout, kErrorBox,
                device::NoAnswerCause(platform::Say(
                    "после восстановления трекер не выдал полный список настроек за %1 с, поэтому "
                    "настройки не проверены",
                    {std::to_string(kTrackerReadyLimitMs / 1000)})));
        }
        listing = after.lines;
        std::vector<std::size_t> missing;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (!Listed(lines[i], listing)) missing.push_back(i);
        }
        {
            std::lock_guard lock(g_lastRestoreMutex);
            g_lastRestore = RestoreRecord{lines.size(), lines.size() - missing.size()};
        }
        if (missing.empty()) break;
        if (round == kResendRounds) {
            std::string differ;
            for (std::size_t k = 0; k < missing.size() && k < 3; ++k)
                differ += (k > 0 ? "; " : "") + Difference(lines[missing[k]], listing);
            return CloseLineAndFail(
                page, session::kBoxDataNotWritten, kErrorBox,
                platform::Say("настроек, отличающихся на трекере после ещё %3 кругов: %1 из "
                              "%2: %4",
                              {std::to_string(missing.size()), std::to_string(lines.size()),
                               std::to_string(kResendRounds), differ}));
        }
        toSend = missing;
    }
    device::CloseDeviceLine();
    page.EndPage(session::kOk);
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
        return CloseLineAndFail(page, session::kBoxDataNotWritten, kErrorBoxOkCancel,
                                platform::Say("непредвиденная ошибка"));
    }
}

RestoreRecord LastRestore() {
    std::lock_guard lock(g_lastRestoreMutex);
    return g_lastRestore;
}

}  // namespace settings
