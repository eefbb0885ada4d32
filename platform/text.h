// Wide text is UTF-16 (as the settings profile stores it); narrow text is the locale's character set, the
// stand-in for the "ANSI" code page of the serial line and of file names.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Characters the locale cannot show become '?' (narrow) or U+FFFD (wide), never an error.
std::string ToNarrow(std::u16string_view wide);
std::u16string ToWide(std::string_view narrow);

// UTF-8 <-> UTF-16, independent of the locale (for our own literals and UI texts).
std::string Utf8(std::u16string_view wide);
std::u16string Utf16(std::string_view utf8);

}  // namespace platform
