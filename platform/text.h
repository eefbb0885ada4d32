// Wide text is UTF-16 (as the settings profile stores it); narrow text is the locale's character set on Linux
// and UTF-8 on Windows, used to show text on a terminal. The serial line's 8-bit text has its own fixed code
// page (platform/line_text.h), and file-system paths their own lossless form (below).
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Characters the locale cannot show become '?' (narrow) or U+FFFD (wide), never an error.
std::string ToNarrow(std::u16string_view wide);
std::u16string ToWide(std::string_view narrow);
// Whether ToNarrow keeps every character of `wide` (false: some would be shown as '?').
bool NarrowKeeps(std::u16string_view wide);

// UTF-8 <-> UTF-16, independent of the locale (for our own literals and UI texts).
std::string Utf8(std::u16string_view wide);
std::u16string Utf16(std::string_view utf8);

// File-system paths as wide text, without loss. A Linux path is any bytes, whatever the locale: valid UTF-8
// becomes its characters and every other byte b the lone surrogate U+DC00+b, so FileSystemPath(WidePath(p))
// == p for every p. Only where a path is shown is it converted for the eye.
std::u16string WidePath(std::string_view fileSystemPath);
std::string FileSystemPath(std::u16string_view widePath);
// A path for a terminal line: its bytes as they are (the terminal's locale named the file), with control
// characters shown as '?' so a file name cannot move the cursor or change colours.
std::string ShownPath(std::u16string_view widePath);
// `text` with each control character (below 0x20, and DEL) shown as '?', for a line a terminal prints.
std::string MaskControlCharacters(std::string text);

}  // namespace platform
