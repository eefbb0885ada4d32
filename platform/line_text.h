// The 8-bit text of the serial line and of 8-bit profiles, as wide text. One fixed code page, Windows-1251,
// in every locale and on every platform, so a tracker's setting bytes read the same everywhere and go back to
// it unchanged. The code page leaves 0x98 unassigned; it is carried as U+0098, so every byte has a character
// and every such character has its byte.
//
// No platform call and no locale is involved: the same table serves every build.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Every byte becomes exactly one UTF-16 unit; never fails.
std::u16string FromLineText(std::string_view bytes);

// The bytes of `wide`, one per unit. False (and *bytes unspecified) when a unit has no byte in the code page:
// sending a stand-in such as '?' would change the setting it is part of.
bool ToLineText(std::u16string_view wide, std::string* bytes);

}  // namespace platform
