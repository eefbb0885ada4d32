// How a worker thread reaches its page: the progress bar, the upload progress message, an error box and the
// page outcome. Every call is synchronous: it returns once the page has handled it. The windows queue it to
// the UI thread and wait (still served while the UI thread shows a modal box); the console does it in place;
// tests record.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace session {

// Page outcomes and box buttons.
inline constexpr int kOk = 1;
inline constexpr int kCancel = 2;

// Box flags: the buttons in the low four bits, the icon in the next four.
inline constexpr unsigned kButtonsOk = 0x00;
inline constexpr unsigned kButtonsOkCancel = 0x01;
inline constexpr unsigned kIconError = 0x10;
inline constexpr unsigned kIconWarning = 0x30;
inline constexpr unsigned kBoxButtonsMask = 0x0F;
inline constexpr unsigned kBoxIconMask = 0xF0;

// The two error boxes the steps show: one the technician acknowledges, and one whose Cancel offers to close
// the program (OK carries on with the wizard).
inline constexpr unsigned kErrorBox = kIconError;
inline constexpr unsigned kErrorBoxOkCancel = kButtonsOkCancel | kIconError;

// The caption of every error box a worker shows, and the boxes' texts.
inline constexpr std::u16string_view kErrorCaption = u"Error!!";
inline constexpr std::u16string_view kBoxTimeout = u"Timeout!!";
inline constexpr std::u16string_view kBoxPortUnavailable = u"Couldn't open serial port!!";
inline constexpr std::u16string_view kBoxFlashNotWritten = u"Couldn't write flash!!";
inline constexpr std::u16string_view kBoxProfileUnreadable = u"Couldn't open profile!!";
inline constexpr std::u16string_view kBoxProfileNotWritten = u"Couldn't write profile!!";
inline constexpr std::u16string_view kBoxDataNotWritten = u"Couldn't write data!!";

// What to check when the tracker did not answer on its port; it ends a cause line, after a colon.
inline constexpr std::string_view kCheckPortCableAndPower =
    "проверьте порт, кабель и питание трекера (от 12 до 24 В, провод ACC на плюсе питания)";

class PageLink {
public:
    virtual ~PageLink() = default;

    // The page's progress bar (control 1006). Range and position as the bar control takes them: a position
    // outside the range shows at the nearer end; a range whose high end is below its low end is allowed.
    virtual void SetProgressRange(std::int32_t low, std::int32_t high) = 0;
    virtual void SetProgressPos(std::int32_t pos) = 0;

    // After each 1024-byte chunk of the upload: `chunk` counts the chunks sent in this transfer (1 for the
    // first; the file's end counts as one more), `done` is the file's bytes sent so far and `total` its size.
    // The windows' bar moves by the chunk count (ymodem::HandleUploadProgress); figures come from the bytes.
    virtual void UploadProgress(std::uint32_t chunk, std::uint64_t done, std::uint64_t total) = 0;

    // An error box owned by the page, caption "Error!!". Returns the button pressed (kOk or kCancel).
    virtual int ErrorBox(std::u16string_view text, unsigned flags) = 0;

    // The same box with one line on its cause and what to check (an OS error and the file or port, or what
    // did not answer), for a front end that shows it under the box's text: the terminal. The windows keep
    // their boxes' texts as they are.
    virtual int ErrorBoxBecause(std::u16string_view text, unsigned flags, const std::string& cause) {
        static_cast<void>(cause);
        return ErrorBox(text, flags);
    }

    // Ends the page: kOk advances the wizard; kCancel asks whether to close the program, which ends the
    // process if the technician agrees. Returns once the page has handled it (so after a declined close, the
    // worker goes on).
    virtual void EndPage(int outcome) = 0;
};

// A failed step's end: the error box with its cause, then the page ends with kCancel. Returns 0, the
// worker's result for a failure.
inline int FailPage(PageLink& page, std::u16string_view text, unsigned flags, const std::string& cause) {
    page.ErrorBoxBecause(text, flags, cause);
    page.EndPage(kCancel);
    return 0;
}

}  // namespace session
