/*
 * Converts text between UTF-16 and the locale's narrow codeset or UTF-8 through iconv, and maps
 * file-system paths to wide text without loss. The public conversions turn UTF-16 into
 * little-endian byte strings, since iconv works on bytes, pass them through Convert, and turn the
 * result back into char16_t units. Paths skip iconv: WidePath decodes UTF-8 itself and escapes
 * each stray byte as a lone surrogate, and FileSystemPath reverses that exactly. ShownPath builds
 * on FileSystemPath and only masks control bytes.
 */
#include "platform/text.h"

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <vector>

namespace platform {
namespace {

// The locale's codeset. Under the "C" locale glibc says ANSI_X3.4-1968 (ASCII), which iconv knows.
const char* LocaleCodeset() {
    const char* cs = ::nl_langinfo(CODESET);
    return (cs != nullptr && *cs != '\0') ? cs : "ASCII";
}

// Converts `in` from one codeset to another, putting `replacement` (in the target codeset) in place of what
// cannot be converted and skipping one input unit of `inUnit` bytes.
std::string Convert(const char* to, const char* from, const char* in, std::size_t inLen, std::size_t inUnit,
                    std::string_view replacement) {
    // iconv_open takes the target first; a codeset iconv does not know yields an empty result, not
    // an error.
    iconv_t cd = ::iconv_open(to, from);
    // iconv_open reports failure as (iconv_t)-1.
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::string();  // NOLINT(performance-no-int-to-ptr)
    std::string out;
    std::vector<char> buf(256);
    char* src = const_cast<char*>(in);
    std::size_t srcLeft = inLen;
    while (srcLeft > 0) {
        char* dst = buf.data();
        std::size_t dstLeft = buf.size();
        const std::size_t r = ::iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        out.append(buf.data(), buf.size() - dstLeft);
        if (r == static_cast<std::size_t>(-1)) {
            // E2BIG only means the 256-byte buffer filled; what was converted is already appended,
            // so the loop runs again with an empty buffer.
            if (errno == E2BIG) continue;
            // EILSEQ or EINVAL: an unconvertible or truncated unit; replace it and go on.
            out.append(replacement);
            // Skipping at most srcLeft lets a trailing odd byte of UTF-16 input be consumed
            // instead of looping for ever.
            const std::size_t skip = srcLeft < inUnit ? srcLeft : inUnit;
            src += skip;
            srcLeft -= skip;
        }
    }
    char* dst = buf.data();
    std::size_t dstLeft = buf.size();
    ::iconv(cd, nullptr, nullptr, &dst, &dstLeft);
    out.append(buf.data(), buf.size() - dstLeft);
    ::iconv_close(cd);
    return out;
}

std::u16string FromUtf16Bytes(const std::string& bytes) {
    // An odd trailing byte is dropped; bytes 0x41 0x00 give u'A'.
    std::u16string s(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < s.size(); ++i) {
        s[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                     (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    }
    return s;
}

std::string ToUtf16Bytes(std::u16string_view wide) {
    std::string bytes(wide.size() * 2, '\0');
    for (std::size_t i = 0; i < wide.size(); ++i) {
        bytes[2 * i] = static_cast<char>(wide[i] & 0xFF);
        // Low byte first, so u'A' gives bytes 0x41 0x00.
        bytes[2 * i + 1] = static_cast<char>(wide[i] >> 8);
    }
    return bytes;
}

// U+FFFD as UTF-16LE bytes, the wide replacement.
const std::string kReplacementUtf16Le("\xFD\xFF", 2);

}  // namespace

std::string ToNarrow(std::u16string_view wide) {
    const std::string bytes = ToUtf16Bytes(wide);
    // Input units are two bytes, so an unconvertible character becomes one '?'.
    return Convert(LocaleCodeset(), "UTF-16LE", bytes.data(), bytes.size(), 2, "?");
}

std::u16string ToWide(std::string_view narrow) {
    return FromUtf16Bytes(
        Convert("UTF-16LE", LocaleCodeset(), narrow.data(), narrow.size(), 1, kReplacementUtf16Le));
}

std::string Utf8(std::u16string_view wide) {
    const std::string bytes = ToUtf16Bytes(wide);
    return Convert("UTF-8", "UTF-16LE", bytes.data(), bytes.size(), 2, "\xEF\xBF\xBD");
}

std::u16string Utf16(std::string_view utf8) {
    return FromUtf16Bytes(Convert("UTF-16LE", "UTF-8", utf8.data(), utf8.size(), 1, kReplacementUtf16Le));
}

namespace {

// Bytes are escaped from 0x80 up; ASCII is always valid UTF-8.
constexpr char16_t kEscapeBase = 0xDC00;
// Only bytes 0x80 to 0xFF are ever escaped, so only U+DC80 to U+DCFF are read back as bytes.
constexpr char16_t kEscapeLow = 0xDC80;
constexpr char16_t kEscapeHigh = 0xDCFF;

// The length of the well-formed UTF-8 sequence at `p` (no overlong forms, no surrogates, nothing above
// U+10FFFF), or 0.
std::size_t Utf8SequenceLength(const unsigned char* p, std::size_t left) {
    const unsigned char b = p[0];
    std::size_t len = 0;
    // The second byte's range is narrowed to refuse overlong forms (after E0 and F0), surrogates
    // (ED above 9F) and values beyond U+10FFFF (F4 above 8F); ED A0 80, which would be U+D800,
    // gives 0.
    unsigned char low = 0x80, high = 0xBF;  // range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
        if (b == 0xE0) low = 0xA0;
        if (b == 0xED) high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        if (b == 0xF0) low = 0x90;
        if (b == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // The length test comes first, so a sequence cut short at the end is never read past the data.
    if (left < len || p[1] < low || p[1] > high) return 0;
    for (std::size_t i = 2; i < len; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
    }
    return len;
}

void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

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
            // A byte that starts no valid sequence becomes one unit; 0xFF becomes U+DCFF.
            out += static_cast<char16_t>(kEscapeBase + p[0]);
            ++p;
            --left;
            continue;
        }
        // The lead byte keeps its payload bits: C3 A9 gives (0x03 << 6) | 0x29 = U+00E9.
        char32_t c = p[0] & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
        for (std::size_t i = 1; i < len; ++i) c = (c << 6) | (p[i] & 0x3F);
        if (c >= 0x10000) {
            c -= 0x10000;
            // U+1F600 becomes 0xF600 after the subtraction, then D83D and DE00.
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
            // U+DCFF gives back the byte 0xFF, so a path with invalid UTF-8 returns unchanged.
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
    std::string shown = FileSystemPath(widePath);
    for (char& c : shown) {
        // Bytes from 0x80 up are left alone so that multibyte characters survive; only single
        // control bytes are replaced.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    }
    return shown;
}

}  // namespace platform
