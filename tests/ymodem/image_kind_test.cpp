// What an image's own bytes say before the tracker is touched: kinds that are plainly no firmware, the DFU
// suffix's CRC, and the digest the summary names the file by.
#include "ymodem/image_kind.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/sha256.h"
#include "platform/text.h"
#include "tests/support/temp_folder.h"

namespace {

using testing_support::TempFolder;

std::string WithDfuSuffix(std::string data, bool damage) {
    // bcdDevice, idProduct, idVendor (any), bcdDFU 1.00, "UFD", length 16, then the CRC.
    data += std::string("\xff\xff\xff\xff\xff\xff\x00\x01UFD\x10", 12);
    // CRC-32 without the final inversion, bit by bit (independent of the table the code uses).
    std::uint32_t crc = 0xffffffffu;
    for (unsigned char c : data) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = (crc & 1) ? 0xedb88320u ^ (crc >> 1) : crc >> 1;
    }
    if (damage) data[3] ^= 0x01;
    for (int i = 0; i < 4; ++i) data.push_back(static_cast<char>(crc >> (8 * i)));
    return data;
}

TEST(ImageKind, KnownKindsAreNamedDfuSuffixCheckedAndAnythingElsePasses) {
    const std::string vectors(256, '\0');
    std::string binary = std::string("\x00\x50\x00\x20\x41\x01\x00\x08", 8) + vectors;  // a vector table
    for (int i = 0; i < 3000; ++i) binary.push_back(static_cast<char>((i * 37) & 0xff));
    struct Case {
        const char* name;
        std::string bytes;
        const char* kind;     // nullptr: may be firmware
        const char* problem;  // refused whatever the technician says
    };
    const std::vector<Case> cases = {
        {"png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), "картинка PNG", nullptr},
        {"jpeg", "\xff\xd8\xff\xe0\x00\x10JFIF", "картинка JPEG", nullptr},
        {"gif", "GIF89a\x01\x00", "картинка GIF", nullptr},
        {"pdf", "%PDF-1.7\n%\xe2\xe3", "документ PDF", nullptr},
        {"zip", std::string("PK\x03\x04\x14\x00\x06\x00", 8), "архив ZIP", nullptr},
        {"doc", std::string("\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1\0\0", 10), "документ Office", nullptr},
        {"gzip", std::string("\x1f\x8b\x08\x00", 4), "архив gzip", nullptr},
        {"elf",
         std::string("\x7f"
                     "ELF\x02\x01\x01\0",
                     8),
         "программа (ELF)", nullptr},
        {"exe", std::string("MZ\x90\x00\x03\x00", 6), "программа Windows", nullptr},
        {"text", "Release notes\r\nQK-950 firmware 2.1\r\n", "текстовый файл", nullptr},
        {"utf8 text", "Прошивка трекера\n", "текстовый файл", nullptr},
        {"binary", binary, nullptr, nullptr},
        {"filler", std::string(4096, 'U'), nullptr, nullptr},  // one byte repeated: no document
        {"dfu good", WithDfuSuffix(binary, false), nullptr, nullptr},
        {"dfu damaged", WithDfuSuffix(binary, true), nullptr, "образ повреждён: скачайте его снова"},
        {"tiny", "\x01", nullptr, nullptr},
    };
    TempFolder folder;
    for (const Case& c : cases) {
        const std::string path = folder.Write("image.dfu", c.bytes);
        const ymodem::ImageCheck check = ymodem::CheckImage(platform::WidePath(path));
        if (c.problem != nullptr) {
            EXPECT_NE(check.problem.find(c.problem), std::string::npos) << c.name << ": " << check.problem;
            continue;
        }
        EXPECT_EQ(check.problem, "") << c.name;
        if (c.kind != nullptr) {
            EXPECT_NE(check.notFirmware.find(c.kind), std::string::npos)
                << c.name << ": " << check.notFirmware;
        } else {
            EXPECT_EQ(check.notFirmware, "") << c.name;
        }
        const auto* data = reinterpret_cast<const std::uint8_t*>(c.bytes.data());
        EXPECT_EQ(check.sha256, platform::Sha256Hex(data, c.bytes.size())) << c.name;
        EXPECT_EQ(ymodem::CheckDfuSuffix(data, c.bytes.size()),
                  std::string(c.name) == "dfu good" ? ymodem::DfuSuffix::Good : ymodem::DfuSuffix::None)
            << c.name;
    }
    // What the sender would refuse is refused here too.
    EXPECT_NE(ymodem::CheckImage(platform::WidePath(folder.Write("empty.dfu", ""))).problem, "");
}

// The CRC is read across buffer boundaries: a file larger than one read, whose suffix straddles two.
TEST(ImageKind, DfuSuffixOfALargeFileIsCheckedWhole) {
    std::string big;
    for (int i = 0; i < 200000; ++i) big.push_back(static_cast<char>((i * 131) >> 3));
    big.resize(65536 * 3 - 7);
    TempFolder folder;
    EXPECT_EQ(
        ymodem::CheckImage(platform::WidePath(folder.Write("big.dfu", WithDfuSuffix(big, false)))).problem,
        "");
    EXPECT_NE(
        ymodem::CheckImage(platform::WidePath(folder.Write("bad.dfu", WithDfuSuffix(big, true)))).problem,
        "");
}

}  // namespace
