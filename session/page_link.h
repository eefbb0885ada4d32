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
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;

// Box flags: the buttons in the low four bits, the icon in the next four.
inline constexpr unsigned MB_OK = 0x00;
inline constexpr unsigned MB_OKCANCEL = 0x01;
inline constexpr unsigned MB_ICONHAND = 0x10;
inline constexpr unsigned MB_ICONEXCLAMATION = 0x30;
inline constexpr unsigned kBoxButtonsMask = 0x0F;
inline constexpr unsigned kBoxIconMask = 0xF0;

// The two error boxes the steps show: one the technician acknowledges, and one whose Cancel offers to close
// the program (OK carries on with the wizard).
inline constexpr unsigned kErrorBox = MB_ICONHAND;
inline constexpr unsigned kErrorBoxOkCancel = MB_OKCANCEL | MB_ICONHAND;

// The caption of every error box a worker shows, and the boxes' texts.
inline constexpr std::u16string_view kErrorCaption = u"Error!!";
inline constexpr std::u16string_view kBoxTimeout = u"Timeout!!";
inline constexpr std::u16string_view kBoxPortUnavailable = u"Couldn't open serial port!!";
inline constexpr std::u16string_view kBoxFlashNotWritten = u"Couldn't write flash!!";
inline constexpr std::u16string_view kBoxProfileUnreadable = u"Couldn't open profile!!";
inline constexpr std::u16string_view kBoxProfileNotWritten = u"Couldn't write profile!!";
inline constexpr std::u16string_view kBoxDataNotWritten = u"Couldn't write data!!";

class PageLink {
public:
    virtual ~PageLink() = default;

    // The page's progress bar (control 1006). Range and position as the bar control takes them: a position
    // outside the range shows at the nearer end; a range whose high end is below its low end is allowed.
    virtual void SetProgressRange(std::int32_t low, std::int32_t high) = 0;
    virtual void SetProgressPos(std::int32_t pos) = 0;

    // The upload progress message: wParam counts the 1024-byte chunks sent in this transfer (1 for the
    // first), lParam is the file size in whole KiB. The upload page turns it into range and position.
    virtual void UploadProgress(std::uint32_t wParam, std::uint32_t lParam) = 0;

    // An error box owned by the page, caption "Error!!". Returns the button pressed (IDOK or IDCANCEL).
    virtual int ErrorBox(std::u16string_view text, unsigned flags) = 0;

    // The same box with one line on its cause and what to check (an OS error and the file or port, or what
    // did not answer), for a front end that shows it under the box's text: the terminal. The windows keep
    // their boxes' texts as they are.
    virtual int ErrorBoxBecause(std::u16string_view text, unsigned flags, const std::string& cause) {
        static_cast<void>(cause);
        return ErrorBox(text, flags);
    }

    // Ends the page: IDOK advances the wizard; IDCANCEL asks whether to close the program, which ends the
    // process if the technician agrees. Returns once the page has handled it (so after a declined close, the
    // worker goes on).
    virtual void EndPage(int outcome) = 0;
};

// A failed step's end: the error box with its cause, then the page ends with IDCANCEL. Returns 0, the
// worker's result for a failure.
inline int FailPage(PageLink& page, std::u16string_view text, unsigned flags, const std::string& cause) {
    page.ErrorBoxBecause(text, flags, cause);
    page.EndPage(IDCANCEL);
    return 0;
}

}  // namespace session
