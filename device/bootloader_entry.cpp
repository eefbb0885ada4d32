#include "device/bootloader_entry.h"

#include <vector>

#include "device/commands.h"
#include "device/device_line.h"
#include "device/tries.h"
#include "platform/clock.h"
#include "platform/words.h"

namespace device {

namespace {

// The whole step, the command to the application firmware included, must be done within this.
constexpr platform::Tick kEntryLimitMs = 40000;
// Phase 1: let the line settle before the command, let the command leave before closing, then give the
// application firmware time to hand over to the bootloader.
constexpr std::uint32_t kBeforeCommandMs = 100;
constexpr std::uint32_t kAfterCommandMs = 100;
constexpr std::uint32_t kBootloaderStartMs = 1000;
// Phase 2: time for the bootloader to answer a key; the pause after its answer before the port is handed on.
constexpr std::uint32_t kKeyAnswerMs = 100;
constexpr std::uint32_t kAfterAnswerMs = 500;
// Before a failure is reported.
constexpr std::uint32_t kBeforeFailureMs = 1000;

int Fail() {
    CloseDeviceLine();
    platform::Sleep(kBeforeFailureMs);
    return 0;
}

enum class KeyAnswer { Ready, Other, Silence };

// Sends the key on the open line and reads what came back within the answer time. Each read is searched by
// itself; a line that has hung up reports -1 waiting bytes, which counts as silence.
KeyAnswer SendKey() {
    CountTry();
    g_hDeviceLine->Write(&kKeyStartDownload, 1);
    platform::Sleep(kKeyAnswerMs);
    const long waiting = g_hDeviceLine->BytesWaiting();
    if (waiting <= 0) return KeyAnswer::Silence;
    std::vector<char> answer(static_cast<std::size_t>(waiting) + 1);
    const long got = g_hDeviceLine->Read(answer.data(), static_cast<std::size_t>(waiting));
    const bool ready =
        got > 0 && HoldsBootloaderReady(std::string_view(answer.data(), static_cast<std::size_t>(got)));
    return ready ? KeyAnswer::Ready : KeyAnswer::Other;
}

}  // namespace

bool HoldsBootloaderReady(std::string_view answer) {
    const std::size_t zero = answer.find('\0');
    if (zero != std::string_view::npos) answer = answer.substr(0, zero);
    return answer.find(kBootloaderReady) != std::string_view::npos;
}

int EnterBootloader() {
    const platform::Tick start = platform::GetTickCount();
    const auto limitPassed = [start] {
        return platform::Elapsed(start, platform::GetTickCount()) > kEntryLimitMs;
    };

    // Phase 1: the command that makes the application firmware start the bootloader. No answer is read, and a
    // port that does not open is no reason to stop: the bootloader may already be running.
    const std::string command = CommandLine(kEnterBootloaderCommand);
    g_hDeviceLine = OpenDeviceLine();
    platform::Sleep(kBeforeCommandMs);
    if (g_hDeviceLine) g_hDeviceLine->Write(command.data(), command.size());
    platform::Sleep(kAfterCommandMs);
    CloseDeviceLine();
    platform::Sleep(kBootloaderStartMs);

    // Phase 2: the key "1" until the bootloader's answer holds "abort". Silence after a key closes and
    // reopens the line before the next key; any other answer keeps it open.
    for (;;) {
        g_hDeviceLine = OpenDeviceLine();
        while (g_hDeviceLine) {
            const KeyAnswer answer = SendKey();
            if (answer == KeyAnswer::Ready) {
                CloseDeviceLine();
                // Counts even if this pause runs past the limit: the bootloader is waiting for the image, and
                // calling that a time-out would strand the technician on a failed page.
                platform::Sleep(kAfterAnswerMs);
                return 1;
            }
            if (answer == KeyAnswer::Silence) {
                CloseDeviceLine();
                g_hDeviceLine = OpenDeviceLine();
            }
            if (limitPassed()) return Fail();
        }
        if (limitPassed()) return Fail();
        // The port cannot be opened: try again after a pause far shorter than anything the tracker or the
        // technician can notice. A failed open here returns in microseconds, so without it the wait burns a
        // whole core for the full limit.
        platform::Sleep(kPortRetryPauseMs);
    }
}

int BootloaderEntryThread(session::PageLink& page) {
    if (EnterBootloader() == 1) {
        page.EndPage(session::kOk);
        return 1;
    }
    return session::FailPage(page, session::kBoxTimeout, session::kErrorBox,
                             NoAnswerCause(platform::Say("нет ответа загрузчика трекера в течение %1 с",
                                                         {std::to_string(kEntryLimitMs / 1000)})));
}

}  // namespace device
