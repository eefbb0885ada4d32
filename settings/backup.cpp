#include "settings/backup.h"

#include <cstdint>
#include <exception>
#include <mutex>
#include <string>

#include "device/device_line.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "platform/words.h"
#include "session/session.h"
#include "settings/listing.h"
#include "settings/profile_store.h"

namespace settings {

namespace {

// The bar counts reports up to 50; longer listings leave it full.
constexpr std::int32_t kProgressHigh = 50;
// The tracker needs a moment after the port opens before it takes commands.
constexpr std::uint32_t kAfterOpenMs = 1000;
// The whole capture, from the first requests.
constexpr platform::Tick kCaptureLimitMs = 120000;

std::mutex g_lastBackupMutex;
BackupRecord g_lastBackup;

using device::CloseLineAndFail;
using session::kErrorBox;
using session::kErrorBoxOkCancel;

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

    // A tracker that says nothing is not asked again: it may be busy, and the limit says so in the end.
    const Listing listing = ReadListing({kCaptureLimitMs, 0, &page});
    if (listing.end == Listing::End::PortLost) {
        return CloseLineAndFail(page, session::kBoxPortUnavailable, kErrorBox,
                                PortLostCause(listing.portError));
    }
    if (listing.end != Listing::End::Complete) {
        return CloseLineAndFail(
            page, session::kBoxTimeout, kErrorBox,
            device::NoAnswerCause(platform::Say("трекер не выдал полный список настроек за %1 с",
                                                {std::to_string(kCaptureLimitMs / 1000)})));
    }

    BackupRecord record{profilePath, {}};
    if (!ReplaceProfile(profilePath, listing.lines, &why, &record.replaced)) {
        return CloseLineAndFail(page, session::kBoxProfileNotWritten, kErrorBoxOkCancel, why);
    }
    {
        std::lock_guard lock(g_lastBackupMutex);
        g_lastBackup = record;
    }
    page.EndPage(session::kOk);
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
                                platform::Say("непредвиденная ошибка"));
    }
}

BackupRecord LastBackup() {
    std::lock_guard lock(g_lastBackupMutex);
    return g_lastBackup;
}

}  // namespace settings
