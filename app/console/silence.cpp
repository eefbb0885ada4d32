/*
 * Tracks how long a working page has gone without an answer from the tracker and builds the note
 * shown about it. SilenceWatch keeps the tick of the last answer and how many notes it has already
 * issued. Start and News both reset these, Silent measures from that tick on the process clock,
 * and NoteDue compares the notes the silence now calls for with those already given. SilenceNote
 * joins three parts, each passed through the translator: the page's waiting text, the silence's
 * length (with the tries when counted) and the checklist.
 */
#include "app/console/silence.h"

#include "app/console/progress_line.h"
#include "app/wizard.h"

namespace app::console {

namespace {
constexpr std::string_view kWaitBootloader = "Ожидается ответ загрузчика трекера.";
constexpr std::string_view kWaitListing = "Ожидается список настроек трекера.";
constexpr std::string_view kWaitPort = "Ожидается, что порт трекера появится снова после перезапуска.";
constexpr std::string_view kWaitBlock = "Ожидается ответ загрузчика на блок прошивки.";
constexpr std::string_view kWaitRestore = "Ожидается ответ трекера на настройки.";
constexpr std::string_view kSilentFor = "Ответа пока нет (%1).";
constexpr std::string_view kSilentTries = "Ответа пока нет (%1, попыток: %2).";
constexpr std::string_view kCheckThese =
    "Проверьте питание трекера (12 ~ 24 В), провод ACC на плюсе питания, кабель и COM-порт.";

// Pages with no waiting text give an empty view, and SilenceNote then starts straight with the
// silence part.
std::string_view WaitingFor(int pageId) {
    switch (pageId) {
        case kBootloaderPage:
            return kWaitBootloader;
        case kBackupPage:
            return kWaitListing;
        case kRestartPage:
            return kWaitPort;
        case kUploadPage:
            return kWaitBlock;
        case kRestorePage:
            return kWaitRestore;
        default:
            return {};
    }
}
}  // namespace

void SilenceWatch::Start() {
    lastNews_ = platform::GetTickCount();
    notes_ = 0;
}

void SilenceWatch::News() {
    lastNews_ = platform::GetTickCount();
    notes_ = 0;
}

platform::Tick SilenceWatch::Silent() const { return platform::Elapsed(lastNews_, platform::GetTickCount()); }

bool SilenceWatch::NoteDue() {
    const platform::Tick silent = Silent();
    if (silent < kSilenceMs) return false;
    // Example: after 27000 ms of silence, (27000 − 5000) / 10000 = 2, plus 1 gives 3, so notes
    // fall due at 5 s, 15 s and 25 s. A caller that first checks at 27 s gets one note, and notes_
    // jumps to 3 without the skipped notes being issued.
    const auto due = static_cast<int>((silent - kSilenceMs) / kSilenceRepeatMs) + 1;
    if (due <= notes_) return false;
    notes_ = due;
    return true;
}

std::string SilenceNote(int pageId, double silentSeconds, int tries, const Translate& tr) {
    std::string note;
    const std::string_view waiting = WaitingFor(pageId);
    if (!waiting.empty()) note = tr(waiting) + " ";
    // With no counted tries, the form without a count is used.
    note += tries > 0 ? Fill(tr(kSilentTries), {Duration(silentSeconds), std::to_string(tries)})
                      : Fill(tr(kSilentFor), {Duration(silentSeconds)});
    return note + " " + tr(kCheckThese);
}

std::vector<std::string_view> SilenceTexts() {
    return {kWaitBootloader, kWaitListing, kWaitPort,    kWaitBlock,
            kWaitRestore,    kSilentFor,   kSilentTries, kCheckThese};
}

}  // namespace app::console
