#include <langinfo.h>

#include <climits>
#include <cstring>
#include <cwchar>

#include "platform/text.h"
#include "platform/text_utf.h"

namespace platform {
namespace {

// The locale's codeset: "UTF-8" almost everywhere, "ANSI_X3.4-1968" (ASCII) under the "C" locale.
bool LocaleIsUtf8() {
    const char* cs = ::nl_langinfo(CODESET);
    return cs != nullptr && (std::strcmp(cs, "UTF-8") == 0 || std::strcmp(cs, "utf8") == 0);
}

}  // namespace

// UTF-8 locales use our own conversion, which needs no conversion modules of the C library. Any other
// codeset goes character by character through the C library, and a character it cannot convert (such as
// any beyond ASCII under the "C" locale, or all of them where its modules are missing) becomes '?' or
// U+FFFD on its own: a text is never lost whole.
std::string ToNarrow(std::u16string_view wide) {
    if (LocaleIsUtf8()) return Utf8(wide);
    const std::u16string_view::size_type n = wide.size();
    std::string out;
    std::mbstate_t state{};
    char buf[MB_LEN_MAX];
    for (std::size_t i = 0; i < n; ++i) {
        char32_t c = wide[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
            ++i;
        }
        const std::size_t len = std::wcrtomb(buf, static_cast<wchar_t>(c), &state);
        if (len == static_cast<std::size_t>(-1)) {
            out.push_back('?');
            state = std::mbstate_t{};
        } else {
            out.append(buf, len);
        }
    }
    return out;
}

bool NarrowKeeps(std::u16string_view wide) {
    if (LocaleIsUtf8()) return true;
    std::mbstate_t state{};
    char buf[MB_LEN_MAX];
    for (char16_t c : wide) {
        if (c >= 0xD800 && c <= 0xDFFF)
            return false;  // only our own texts are asked about: no surrogates there
        if (std::wcrtomb(buf, static_cast<wchar_t>(c), &state) == static_cast<std::size_t>(-1)) return false;
    }
    return true;
}

std::u16string ToWide(std::string_view narrow) {
    if (LocaleIsUtf8()) return Utf16(narrow);
    std::u16string out;
    std::mbstate_t state{};
    std::size_t i = 0;
    while (i < narrow.size()) {
        wchar_t c = 0;
        const std::size_t len = std::mbrtowc(&c, narrow.data() + i, narrow.size() - i, &state);
        if (len == static_cast<std::size_t>(-1) || len == static_cast<std::size_t>(-2)) {
            out.push_back(0xFFFD);
            state = std::mbstate_t{};
            ++i;
            continue;
        }
        const auto u = static_cast<char32_t>(c);
        if (u >= 0x10000 && u <= 0x10FFFF) {
            out.push_back(static_cast<char16_t>(0xD800 + ((u - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((u - 0x10000) & 0x3FF)));
        } else {
            out.push_back(u <= 0xFFFF ? static_cast<char16_t>(u) : u'\uFFFD');
        }
        i += len == 0 ? 1 : len;  // 0: a NUL character, one byte
    }
    return out;
}

namespace {

// Bytes are escaped from 0x80 up; ASCII is always valid UTF-8.
constexpr char16_t kEscapeBase = 0xDC00;
constexpr char16_t kEscapeLow = 0xDC80;
constexpr char16_t kEscapeHigh = 0xDCFF;

}  // namespace

std::u16string WidePath(std::string_view fileSystemPath) {
    std::u16string out;
    out.reserve(fileSystemPath.size());
    const auto* p = reinterpret_cast<const unsigned char*>(fileSystemPath.data());
    std::size_t left = fileSystemPath.size();
    while (left > 0) {
        if (p[0] < 0x80) {
            out += static_cast<char16_t>(p[0]);
            ++p;
            --left;
            continue;
        }
        const std::size_t len = Utf8SequenceLength(p, left);
        if (len == 0) {
            out += static_cast<char16_t>(kEscapeBase + p[0]);
            ++p;
            --left;
            continue;
        }
        char32_t c = p[0] & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
        for (std::size_t i = 1; i < len; ++i) c = (c << 6) | (p[i] & 0x3F);
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
        p += len;
        left -= len;
    }
    return out;
}

std::string FileSystemPath(std::u16string_view widePath) {
    std::string out;
    out.reserve(widePath.size());
    for (std::size_t i = 0; i < widePath.size(); ++i) {
        const char16_t u = widePath[i];
        if (u >= kEscapeLow && u <= kEscapeHigh) {
            out += static_cast<char>(u - kEscapeBase);
        } else if (u >= 0xD800 && u <= 0xDBFF && i + 1 < widePath.size() && widePath[i + 1] >= 0xDC00 &&
                   widePath[i + 1] <= 0xDFFF) {
            AppendUtf8(out,
                       0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (widePath[i + 1] - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            AppendUtf8(out, 0xFFFD);  // a stray surrogate no path of ours holds
        } else {
            AppendUtf8(out, u);
        }
    }
    return out;
}

std::string ShownPath(std::u16string_view widePath) {
    return MaskControlCharacters(FileSystemPath(widePath));
}

}  // namespace platform
