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
            if (errno == E2BIG) continue;
            // EILSEQ or EINVAL: an unconvertible or truncated unit; replace it and go on.
            out.append(replacement);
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
        bytes[2 * i + 1] = static_cast<char>(wide[i] >> 8);
    }
    return bytes;
}

const std::string kReplacementUtf16Le("\xFD\xFF", 2);

}  // namespace

std::string ToNarrow(std::u16string_view wide) {
    const std::string bytes = ToUtf16Bytes(wide);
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

}  // namespace platform
