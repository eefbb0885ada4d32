#include "ymodem/upload_step.h"

#include <string_view>

#include "platform/text.h"
#include "session/session.h"
#include "ymodem/upload.h"

namespace ymodem {
namespace {}  // namespace

std::uint64_t g_uploadSize = 0;
std::int32_t g_uploadStep = 0;

void InitUploadPage() {
    g_uploadSize = 0;
    // A file that cannot be opened leaves the size 0; the worker then fails on it and ends the page.
    const FirmwareFile firmware = OpenFirmwareFile(session::g_firmwarePath, nullptr);
    if (firmware.file) g_uploadSize += firmware.size;
}

int UploadThread(session::PageLink& page) {
    const std::string portName = platform::FileSystemPath(session::g_selectedPort);
    if (UploadFirmware(&page, portName) != 0)
        return session::FailPage(page, session::kBoxFlashNotWritten, session::kErrorBox,
                                 UploadFailureCause());
    page.EndPage(session::kOk);
    return 1;
}

void HandleUploadProgress(session::PageLink& page, std::uint32_t chunk) {
    if (chunk == 1) {
        // The page counts the messages itself and takes the range from its own measurement, in whole KiB.
        const auto kib = static_cast<std::uint32_t>(g_uploadSize & 0xFFFF'FFFFu) >> 10;
        page.SetProgressRange(1, static_cast<std::int32_t>(kib));
        g_uploadStep = 0;
    }
    page.SetProgressPos(g_uploadStep);
    ++g_uploadStep;
}

}  // namespace ymodem
