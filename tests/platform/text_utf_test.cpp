// UTF-8 <-> UTF-16 by our own conversion, the same in both builds and with no conversion modules of the
// C library: every text converts, and what is not well-formed becomes U+FFFD, one for each ill-formed
// UTF-8 sequence (its longest start that could have been whole) and one for each lone surrogate.
#include <gtest/gtest.h>

#include <string>

#include "platform/text.h"

namespace {

TEST(TextConversion, Utf8ToUtf16) {
    struct Case {
        const char* utf8;
        std::u16string utf16;
    };
    const Case cases[] = {
        {"", u""},
        {"FRS,A*QQ!\r\n", u"FRS,A*QQ!\r\n"},
        {"Настройки восстановлены", u"Настройки восстановлены"},
        {"中文 ✓ €", u"中文 ✓ €"},
        {"\xF0\x9F\x93\xA1", u"\U0001F4E1"},  // four bytes: a surrogate pair
        {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},  // the last code point
        {"\xEF\xBF\xBD", u"\uFFFD"},          // U+FFFD itself
        {"a\xFF"
         "b",
         u"a\uFFFDb"},                                      // never a lead byte
        {"\xC0\xAF", u"\uFFFD\uFFFD"},                      // overlong '/'
        {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},            // overlong in three bytes
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // an encoded surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
        {"\xE2\x82", u"\uFFFD"},                            // cut short at the end: one sequence
        {"\xE2\x82z", u"\uFFFDz"},                          // cut short before a character
        {"\xF0\x9F\x93z\x80", u"\uFFFDz\uFFFD"},            // a stray continuation byte
    };
    for (const Case& c : cases) EXPECT_EQ(platform::Utf16(c.utf8), c.utf16) << c.utf8;
    EXPECT_EQ(platform::Utf16(std::string("a\0b", 3)), std::u16string(u"a\0b", 3));
}

TEST(TextConversion, Utf16ToUtf8) {
    struct Case {
        std::u16string utf16;
        const char* utf8;
    };
    const Case cases[] = {
        {u"", ""},
        {u"Ж1 中 ✓", "Ж1 中 ✓"},
        {u"\u007F\u0080\u07FF\u0800\uFFFF", "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},  // length edges
        {u"\U0001F4E1", "\xF0\x9F\x93\xA1"},
        {std::u16string(u"a") + char16_t(0xD83D) + u"b",
         "a\xEF\xBF\xBD"
         "b"},                                                       // lone high
        {std::u16string(u"a") + char16_t(0xDCA1), "a\xEF\xBF\xBD"},  // lone low at the end
        {std::u16string(1, char16_t(0xDCA1)) + char16_t(0xD83D),
         "\xEF\xBF\xBD\xEF\xBF\xBD"},                           // reversed pair
        {std::u16string(1, char16_t(0xD83D)), "\xEF\xBF\xBD"},  // high at the very end
    };
    for (const Case& c : cases) EXPECT_EQ(platform::Utf8(c.utf16), c.utf8) << c.utf8;
    // Every well-formed text comes back as it was.
    const std::string text = "Настройки восстановлены успешно! 中文 ✓ \xF0\x9F\x93\xA1";
    EXPECT_EQ(platform::Utf8(platform::Utf16(text)), text);
}

}  // namespace
