#include "device/restart.h"

#include "device/bootloader_entry.h"
#include "device/commands.h"
#include "device/device_line.h"
#include "device/tries.h"
#include "platform/clock.h"
#include "platform/words.h"

namespace device {

namespace {

// Each stage (sending the key; waiting for the port to come back) has this long.
constexpr platform::Tick kStageLimitMs = 40000;
// After the open, before the key: the tracker's side of the line gets time to settle.
constexpr std::uint32_t kBeforeKeyMs = 1000;
constexpr std::uint32_t kAfterKeyMs = 100;
// After the key, before the port is let go, and before a failure is reported.
constexpr std::uint32_t kBeforeReturnMs = 1000;

// Whether the line must be closed as soon as the key is out. Only one old release of another operating system
// wanted that, and there the loop then sends the key again about every 1.1 s until the limit. No platform we
// build for is that release, so this is false here; the path stays so that such a port only has to answer
// here.
bool CloseRightAfterKey() { return false; }

bool StageTimeUp(platform::Tick start) {
    return platform::Elapsed(start, platform::GetTickCount()) > kStageLimitMs;
}

}  // namespace

int RestartDevice() {
    const platform::Tick start = platform::GetTickCount();
    const bool earlyClose = CloseRightAfterKey();
    int written = 0;
    for (;;) {
        CountTry();
        g_hDeviceLine = OpenDeviceLine();
        if (g_hDeviceLine) {
            platform::Sleep(kBeforeKeyMs);
            // Fewer bytes than asked (the write time-out) means the key did not go out.
            if (g_hDeviceLine->Write(&kKeyRestart, 1) == 1) {
                if (earlyClose) CloseDeviceLine();
                written = 1;
            }
        }
        platform::Sleep(kAfterKeyMs);
        if (StageTimeUp(start)) {
            CloseDeviceLine();
            platform::Sleep(kBeforeReturnMs);
            return written;
        }
        // Still open: the key went out, or its write failed on a port that did open; either way this is the
        // end.
        if (g_hDeviceLine) break;
    }
    CloseDeviceLine();
    platform::Sleep(kBeforeReturnMs);
    return written;
}

int RestartThread(session::PageLink& page) {
    if (RestartDevice() == 0) {
        return session::FailPage(page, session::kBoxTimeout, session::kErrorBox,
                                 platform::Say("клавишу перезапуска не удалось отправить за %1 с: %2",
                                               {std::to_string(kStageLimitMs / 1000), PortCause()}));
    }

    // The restart takes the port away for a while (a USB adapter powered by the tracker re-enumerates); it is
    // back when it can be opened again.
    const platform::Tick start = platform::GetTickCount();
    g_hDeviceLine = OpenDeviceLine();
    while (!g_hDeviceLine) {
        if (StageTimeUp(start)) {
            page.ErrorBoxBecause(
                session::kBoxTimeout, session::kErrorBox,
                NoAnswerCause(platform::Say("порт не появился снова в течение %1 с после перезапуска",
                                            {std::to_string(kStageLimitMs / 1000)})));
            // Returns only if the technician declines to close the program; the wizard then moves on.
            page.EndPage(session::kCancel);
            break;
        }
        // As in the bootloader entry: a short pause, not a spin, between failed opens.
        platform::Sleep(kPortRetryPauseMs);
        g_hDeviceLine = OpenDeviceLine();
    }
    CloseDeviceLine();
    page.EndPage(session::kOk);
    return 1;
}

}  // namespace device
