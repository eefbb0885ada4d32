// UTF-8 <-> UTF-16 by our own code, the same in every build: a system without the C library's conversion
// modules still shows every text and reads every report. One rule for what is not well-formed: each
// ill-formed UTF-8 sequence and each lone surrogate becomes one U+FFFD.
#include "platform/text_utf.h"

#include "platform/text.h"

namespace platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsHighSurrogate(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

void AppendUtf16(std::u16string& out, char32_t c) {
    if (c < 0x10000) {
        out.push_back(static_cast<char16_t>(c));
    } else {
        c -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    }
}

// Whether the `count` bytes at p start a well-formed sequence longer than them: padded with continuation
// bytes, it becomes whole.
bool PrefixCouldGrow(const unsigned char* p, std::size_t count) {
    unsigned char padded[4] = {0, 0x80, 0x80, 0x80};
    for (std::size_t i = 0; i < count && i < 4; ++i) padded[i] = p[i];
    const std::size_t whole = Utf8SequenceLength(padded, 4);
    return whole > count;
}

// Decodes UTF-8; with `keepSurrogates`, the three-byte forms of surrogates are taken too (the generalized
// UTF-8 that carries a lone surrogate).
std::u16string Decode(std::string_view utf8, bool keepSurrogates) {
    std::u16string out;
    out.reserve(utf8.size());
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    std::size_t left = utf8.size();
    while (left > 0) {
        if (p[0] < 0x80) {
            out.push_back(p[0]);
            ++p;
            --left;
            continue;
        }
        std::size_t len = Utf8SequenceLength(p, left);
        if (len == 0 && keepSurrogates && left >= 3 && p[0] == 0xED && p[1] >= 0xA0 && p[1] <= 0xBF &&
            (p[2] & 0xC0) == 0x80) {
            len = 3;
        }
        if (len == 0) {
            // One replacement for the longest start of a sequence that could have been well-formed.
            out.push_back(static_cast<char16_t>(kReplacement));
            std::size_t bad = 1;
            while (bad < left && bad < 4 && (p[bad] & 0xC0) == 0x80 && p[0] >= 0xC2 && p[0] <= 0xF4 &&
                   Utf8SequenceLength(p, bad + 1) == 0 && PrefixCouldGrow(p, bad + 1)) {
                ++bad;
            }
            p += bad;
            left -= bad;
            continue;
        }
        char32_t c = p[0] & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
        for (std::size_t i = 1; i < len; ++i) c = (c << 6) | (p[i] & 0x3F);
        AppendUtf16(out, c);
        p += len;
        left -= len;
    }
    return out;
}

std::string Encode(std::u16string_view wide, bool keepSurrogates) {
    std::string out;
    out.reserve(wide.size());
    for (std::size_t i = 0; i < wide.size(); ++i) {
        char32_t c = wide[i];
        if (IsHighSurrogate(c) && i + 1 < wide.size() && IsLowSurrogate(wide[i + 1])) {
            c = 0x10000 + ((c - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
            ++i;
        } else if ((IsHighSurrogate(c) || IsLowSurrogate(c)) && !keepSurrogates) {
            c = kReplacement;
        }
        AppendUtf8(out, c);
    }
    return out;
}

}  // namespace

std::size_t Utf8SequenceLength(const unsigned char* p, std::size_t left) {
    const unsigned char b = p[0];
    std::size_t len = 0;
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
    if (left < len || p[1] < low || p[1] > high) return 0;
    for (std::size_t i = 2; i < len; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
    }
    return len;
}

void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string Utf8(std::u16string_view wide) { return Encode(wide, false); }
std::u16string Utf16(std::string_view utf8) { return Decode(utf8, false); }

std::string Wtf8(std::u16string_view wide) { return Encode(wide, true); }
std::u16string FromWtf8(std::string_view wtf8) { return Decode(wtf8, true); }

std::string MaskControlCharacters(std::string text) {
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    }
    return text;
}

}  // namespace platform
