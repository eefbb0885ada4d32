// The header block: what a receiver reads from it is the path as the tracker expects it and the image's size,
// whatever characters the path holds. Runs in the Linux and the Windows builds.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "ymodem/ymodem_tx.h"

namespace {

using Field = std::array<std::uint8_t, ymodem::YModemTx::kHeaderSize>;

std::string Bytes(const Field& field, std::size_t count) {
    return std::string(reinterpret_cast<const char*>(field.data()), count);
}

TEST(BuildHeader, PathAndSize) {
    struct Case {
        std::u16string path;
        std::uint32_t size;
        std::string expected;  // the bytes up to the end of the size field
        int result;
    };
    using namespace std::string_literals;
    const Case cases[] = {
        {u"C:\\Fw\\Image.DFU", 1500, "c:/fw/image.dfu\0"s + "1500", 0},
        {u"/home/Tech/QK.dfu", 0, "/home/tech/qk.dfu\0"s + "0", 0},
        {u"/x", 4294967295u, "/x\0"s + "4294967295", 0},
        // Only A-Z are lowered; other units give their low byte (Latin-1 as itself, Cyrillic shifted down).
        {u"/\u00C4\u0141z", 7, "/\xC4\x41z\0"s + "7", 0},
        {u"/home/t/Prüfung/é.dfu", 9,
         "/home/t/pr\xFC"
         "fung/\xE9.dfu\0"s +
             "9",
         0},
        {u"C:\\Прошивка\\ф.dfu", 20096, "c:/\x1F\x40\x3E\x48\x38\x32\x3A\x30/\x44.dfu\0"s + "20096", 0},
        // 最 U+6700, 开 U+5F00 and 一 U+4E00 have a low byte of 0: each goes as '_', the rest of the name and
        // the size still follow. 新 U+65B0, 固 U+56FA, 件 U+4EF6 keep their low bytes.
        {u"/home/t/firmware/最新固件/fw.dfu", 20096, "/home/t/firmware/_\xB0\xFA\xF6/fw.dfu\0"s + "20096", 0},
        {u"C:\\Users\\Tech\\最新固件\\开一.DFU", 5, "c:/users/tech/_\xB0\xFA\xF6/__.dfu\0"s + "5", 0},
        // Path, zero and size end at position 1022: the last position is never used, so it does not fit.
        {u"/" + std::u16string(1016, u'a'), 12345, "", ymodem::ErrHeaderTooLong},
        {u"/" + std::u16string(1021, u'a'), 1, "", ymodem::ErrHeaderTooLong},
        {u"/" + std::u16string(1015, u'a'), 12345, "/" + std::string(1015, 'a') + "\0"s + "12345", 0},
        {u"/" + std::u16string(1015, u'最'), 12345, "/" + std::string(1015, '_') + "\0"s + "12345", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected.substr(0, 40));
        Field field;
        field.fill(0xEE);
        EXPECT_EQ(ymodem::YModemTx::BuildHeader(c.size, field.data(), c.path), c.result);
        EXPECT_EQ(field[1023], 0);
        if (c.result != 0) continue;
        EXPECT_EQ(Bytes(field, c.expected.size()), c.expected);
        for (std::size_t i = c.expected.size(); i < field.size(); ++i) ASSERT_EQ(field[i], 0) << i;
        // A receiver reads the size the file has.
        EXPECT_EQ(ymodem::YModemTx::HeaderSize(field.data()), c.size);
    }
}

// The read-back a header must pass before it is sent: a field whose name ended early (the old low-byte rule
// on 最) announces no size, and is refused instead of announcing 0 or a wrong one.
TEST(BuildHeader, ReadBackAsAReceiverDoes) {
    using namespace std::string_literals;
    const struct {
        std::string field;
        std::optional<std::uint32_t> size;
    } cases[] = {
        {"c:/fw/image.dfu\0"s + "1500", 1500u},
        {"/\0"s + "0", 0u},
        {"/home/t/firmware/\0"s + "\xB0\xFA\xF6/fw.dfu\0"s + "20096", std::nullopt},
        {"/fw.dfu\0"s, std::nullopt},
        {"/fw.dfu\0"s + "12 34", std::nullopt},
        {"/fw.dfu\0"s + "4294967296", std::nullopt},
        {std::string(1024, 'a'), std::nullopt},
    };
    for (const auto& c : cases) {
        Field field{};
        std::copy(c.field.begin(), c.field.end(), field.begin());
        EXPECT_EQ(ymodem::YModemTx::HeaderSize(field.data()), c.size) << c.field;
    }
}

}  // namespace
