/*
 * Turns a Win32 error number into the system's own text in UTF-8, trimmed of its trailing line
 * ends, spaces and full stops, or "error N" when nothing is left.
 */
#include "platform/system_message_win.h"

#include <windows.h>

#include <string>

#include "platform/text.h"

namespace platform {

std::string SystemMessage(std::uint32_t error) {
    wchar_t buffer[512];
    const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                     error, 0, buffer, static_cast<DWORD>(std::size(buffer)), nullptr);
    // FormatMessageW returns 0 on failure, so the text then starts empty and falls to the
    // fallback.
    std::u16string text(reinterpret_cast<const char16_t*>(buffer), n);
    while (!text.empty() &&
           (text.back() == u'\r' || text.back() == u'\n' || text.back() == u' ' || text.back() == u'.')) {
        text.pop_back();
    }
    if (text.empty()) return "error " + std::to_string(error);
    return Utf8(text);
}

}  // namespace platform
