// Text on Windows. Narrow text is UTF-8 everywhere (the console is switched to it at start-up), and file
// names stay UTF-16 at the system's calls. Windows allows file names that are not valid UTF-16 (a lone
// surrogate), so a path's narrow form carries lone surrogates as their three-byte forms and back, and a path
// that passes through it still names the same file.
#include "platform/text.h"
#include "platform/text_utf.h"

namespace platform {

std::string ToNarrow(std::u16string_view wide) { return Utf8(wide); }

bool NarrowKeeps(std::u16string_view) { return true; }
std::u16string ToWide(std::string_view narrow) { return Utf16(narrow); }

std::u16string WidePath(std::string_view fileSystemPath) { return FromWtf8(fileSystemPath); }
std::string FileSystemPath(std::u16string_view widePath) { return Wtf8(widePath); }

std::string ShownPath(std::u16string_view widePath) { return MaskControlCharacters(Utf8(widePath)); }

}  // namespace platform
