/*
 * Checks two conversions: line text, which maps each byte to one UTF-16 unit as CP1251 does
 * whatever the C locale is, and refuses characters the code page lacks; and file paths, which keep
 * any byte through WidePath and FileSystemPath and are masked for display by ShownPath.
 */
#include "platform/line_text.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <clocale>
#include <string>

#include "platform/text.h"

namespace {

// Gives the bytes from first up to 0xFF in rising order. The int counter lets 0xFF end the loop
// without wrapping, so 0x00 gives 256 bytes and 0x01 gives 255.
std::string AllBytesFrom(int first) {
    std::string bytes;
    for (int b = first; b <= 0xFF; ++b) bytes += static_cast<char>(b);
    return bytes;
}

// The system's own converter, for the bytes the code page assigns.
char16_t SystemCp1251(unsigned char byte) {
    // A fresh converter is opened for each byte. A failed open or a failed conversion returns 0,
    // which the caller reads as no converter.
    iconv_t cd = ::iconv_open("UTF-16LE", "CP1251");
    if (cd == reinterpret_cast<iconv_t>(-1)) return 0;  // NOLINT(performance-no-int-to-ptr)
    char in = static_cast<char>(byte);
    char out[4] = {};
    char* src = &in;
    char* dst = out;
    std::size_t inLeft = 1, outLeft = sizeof out;
    const std::size_t r = ::iconv(cd, &src, &inLeft, &dst, &outLeft);
    ::iconv_close(cd);
    if (r == static_cast<std::size_t>(-1)) return 0;
    // UTF-16LE puts the low byte first, so output bytes 0x10 and 0x04 become 0x0410.
    return static_cast<char16_t>(static_cast<unsigned char>(out[0]) |
                                 (static_cast<unsigned char>(out[1]) << 8));
}

TEST(LineText, EveryByteComesBackInEveryLocale) {
    const std::string bytes = AllBytesFrom(0x00);
    for (const char* locale : {"C", "C.UTF-8"}) {
        // A locale the system lacks is skipped rather than failed.
        if (std::setlocale(LC_ALL, locale) == nullptr) continue;
        const std::u16string wide = platform::FromLineText(bytes);
        // Equal sizes mean one UTF-16 unit for each byte.
        ASSERT_EQ(wide.size(), bytes.size()) << locale;
        std::string back;
        ASSERT_TRUE(platform::ToLineText(wide, &back)) << locale;
        EXPECT_EQ(back, bytes) << locale;
    }
    // Puts back the C locale so later tests do not inherit C.UTF-8.
    std::setlocale(LC_ALL, "C");
}

TEST(LineText, IsWindows1251WithTheGapCarried) {
    EXPECT_EQ(platform::FromLineText("SMS=\xCF\xF0\xE8\xE2\xE5\xF2"), u"SMS=Привет");
    EXPECT_EQ(platform::FromLineText("\x98"), u"\u0098");
    for (int b = 0x80; b <= 0xFF; ++b) {
        // 0x98 is checked on its own above, where it must come out as U+0098.
        if (b == 0x98) continue;
        const char16_t expected = SystemCp1251(static_cast<unsigned char>(b));
        // Any 0 result skips the rest of the test.
        if (expected == 0) GTEST_SKIP() << "the system has no CP1251 converter";
        EXPECT_EQ(platform::FromLineText(std::string(1, static_cast<char>(b)))[0], expected) << std::hex << b;
    }
}

TEST(LineText, RefusesWhatTheCodePageLacks) {
    std::string bytes;
    for (const std::u16string_view text : {u"中", u"ü", u"\uFFFD", u"A\u00FFB"}) {
        EXPECT_FALSE(platform::ToLineText(text, &bytes)) << platform::Utf8(text);
    }
    // Three characters must become exactly three bytes.
    ASSERT_TRUE(platform::ToLineText(u"Ё№€", &bytes));
    EXPECT_EQ(bytes, "\xA8\xB9\x88");
}

TEST(FilePath, AnyBytesSurviveTheWideForm) {
    const std::string cases[] = {
        "/tmp/прошивка.dfu",                       // UTF-8
        "/tmp/\xCF\xF0\xE8.dfu",                   // a legacy code page's bytes, not UTF-8
        "/tmp/\xED\xA0\x80/x",                     // an encoded surrogate
        "/tmp/\xC0\xAF\xE0\x80\xAF",               // overlong forms
        "/tmp/\xF4\x90\x80\x80 \xF0\x9F\x98\x80",  // above U+10FFFF, and an emoji
        "/tmp/\xE2\x82",                           // cut short at the end
        AllBytesFrom(0x01),
    };
    for (const std::string& path : cases) {
        EXPECT_EQ(platform::FileSystemPath(platform::WidePath(path)), path);
    }
    EXPECT_EQ(platform::WidePath("/tmp/Ж"), u"/tmp/Ж");
    // A byte that is not valid UTF-8 is carried as 0xDC00 plus the byte, so 0xCF becomes U+DCCF.
    EXPECT_EQ(platform::WidePath("/tmp/\xCF"), u"/tmp/\xDCCF");
}

TEST(FilePath, ShownWithoutControlCharacters) {
    // The escape byte and the newline each become a question mark, while the text between them is
    // kept.
    EXPECT_EQ(platform::ShownPath(platform::WidePath("/tmp/a\x1B[2Jb\n.dfu")), "/tmp/a?[2Jb?.dfu");
    EXPECT_EQ(platform::ShownPath(platform::WidePath("/tmp/прошивка.dfu")), "/tmp/прошивка.dfu");
    // DEL too, and every byte from 0x80 kept: a UTF-8 name is not cut into question marks.
    EXPECT_EQ(platform::MaskControlCharacters(std::string("a\x7F\x00\x1F b\xC3\xA9", 8)), "a??? b\xC3\xA9");
}

}  // namespace
