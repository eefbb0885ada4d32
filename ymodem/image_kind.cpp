#include "ymodem/image_kind.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/files.h"
#include "platform/sha256.h"
#include "platform/text.h"
#include "platform/words.h"
#include "ymodem/firmware_file.h"

namespace ymodem {

namespace {

struct Signature {
    std::string_view magic;
    std::size_t offset;
    const char* kind;
};
// Each is a format's own opening bytes; a firmware image for a small controller starts with a vector table or
// the maker's header, never with one of these.
constexpr Signature kSignatures[] = {
    {"\x89PNG\r\n\x1a\n", 0, "картинка PNG"},
    {"\xff\xd8\xff", 0, "картинка JPEG"},
    {"GIF87a", 0, "картинка GIF"},
    {"GIF89a", 0, "картинка GIF"},
    {"%PDF-", 0, "документ PDF"},
    {"PK\x03\x04", 0, "архив ZIP (или документ Office)"},
    {"PK\x05\x06", 0, "архив ZIP (или документ Office)"},
    {std::string_view("\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1", 8), 0, "документ Office"},
    {"\x1f\x8b", 0, "архив gzip"},
    {"\x7f"
     "ELF",
     0, "программа (ELF)"},
    {"MZ", 0, "программа Windows (EXE или DLL)"},
};

// Text: the bytes of a text editor's file, in UTF-8 (ASCII included), with words or lines. A run of one
// printable byte (a filler pattern) has neither and is left alone.
bool LooksLikeText(const std::uint8_t* p, std::size_t n) {
    bool gap = false;
    std::size_t i = 0;
    while (i < n) {
        const std::uint8_t c = p[i];
        if (c < 0x80) {
            if (c == '\t' || c == '\n' || c == '\r' || c == ' ') {
                gap = true;
            } else if (c < 0x20 || c == 0x7f) {
                return false;
            }
            ++i;
            continue;
        }
        // A UTF-8 sequence; one cut off by the end of the sample still counts.
        const std::size_t length = (c & 0xe0) == 0xc0   ? 2
                                   : (c & 0xf0) == 0xe0 ? 3
                                   : (c & 0xf8) == 0xf0 ? 4
                                                        : 0;
        if (length == 0 || c == 0xc0 || c == 0xc1) return false;
        for (std::size_t k = 1; k < length && i + k < n; ++k) {
            if ((p[i + k] & 0xc0) != 0x80) return false;
        }
        i += length;
    }
    return gap;
}

std::uint32_t Le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

// CRC-32 (IEEE, reflected) without the final inversion, as the DFU suffix stores it.
class DfuCrc {
public:
    DfuCrc() {
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
            table_[i] = c;
        }
    }
    void Add(const std::uint8_t* p, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) crc_ = table_[(crc_ ^ p[i]) & 0xff] ^ (crc_ >> 8);
    }
    std::uint32_t value() const { return crc_; }

private:
    std::array<std::uint32_t, 256> table_{};
    std::uint32_t crc_ = 0xffffffffu;
};

constexpr std::size_t kSuffixSize = 16;
constexpr std::size_t kTextSample = 4096;

// The suffix's fields, given the file's last 16 bytes: "UFD" at 8..10, its length at 11, the CRC at 12..15.
bool HasDfuSuffix(const std::uint8_t* last16, std::uint64_t fileSize) {
    return last16[8] == 'U' && last16[9] == 'F' && last16[10] == 'D' && last16[11] >= kSuffixSize &&
           last16[11] <= fileSize;
}

}  // namespace

std::string NonFirmwareKind(const std::uint8_t* head, std::size_t count) {
    for (const Signature& s : kSignatures) {
        if (count >= s.offset + s.magic.size() &&
            std::memcmp(head + s.offset, s.magic.data(), s.magic.size()) == 0) {
            return platform::Say(s.kind);
        }
    }
    if (LooksLikeText(head, std::min(count, kTextSample))) return platform::Say("текстовый файл");
    return {};
}

DfuSuffix CheckDfuSuffix(const std::uint8_t* data, std::size_t size) {
    if (size < kSuffixSize || !HasDfuSuffix(data + size - kSuffixSize, size)) return DfuSuffix::None;
    DfuCrc crc;
    crc.Add(data, size - 4);
    return crc.value() == Le32(data + size - 4) ? DfuSuffix::Good : DfuSuffix::Damaged;
}

ImageCheck CheckImage(std::u16string_view path) {
    ImageCheck check;
    FirmwareFile firmware;
    check.problem = FirmwareImageProblem(path, &firmware);
    if (!check.problem.empty()) return check;
    const std::string shown = platform::ShownPath(path);
    // One pass: the head for its kind, every byte for the digest and the suffix's CRC, the tail for the
    // suffix.
    platform::Sha256 sha;
    DfuCrc crc;
    std::vector<std::uint8_t> head;
    std::array<std::uint8_t, kSuffixSize> tail{};
    std::vector<std::uint8_t> buffer(std::size_t{64} * 1024);
    std::uint64_t at = 0;
    const std::uint64_t crcEnd = firmware.size >= 4 ? firmware.size - 4 : 0;
    while (at < firmware.size) {
        const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), firmware.file.get());
        if (n == 0) break;
        const std::uint8_t* p = buffer.data();
        sha.Add(p, n);
        if (at < crcEnd) crc.Add(p, static_cast<std::size_t>(std::min<std::uint64_t>(n, crcEnd - at)));
        if (head.size() < kTextSample) head.insert(head.end(), p, p + std::min(n, kTextSample - head.size()));
        // The last 16 bytes so far, whatever the sizes of the reads.
        for (std::size_t i = n > kSuffixSize ? n - kSuffixSize : 0; i < n; ++i) {
            std::copy(tail.begin() + 1, tail.end(), tail.begin());
            tail.back() = p[i];
        }
        at += n;
    }
    if (at != firmware.size || std::ferror(firmware.file.get())) {
        check.problem = platform::Say(
            "не удаётся дочитать файл прошивки %1 до конца (он изменился, или сбоит диск)", {shown});
        return check;
    }
    check.sha256 = sha.Hex();
    // The digest the upload holds the file to, up to the last byte it sends.
    RememberCheckedImage({std::u16string(path), firmware.size, firmware.modified, check.sha256});
    if (firmware.size >= kSuffixSize && HasDfuSuffix(tail.data(), firmware.size) &&
        crc.value() != Le32(tail.data() + 12)) {
        check.problem = platform::Say(
            "%1: образ повреждён: скачайте его снова (его контрольная сумма DFU не сходится)", {shown});
        return check;
    }
    check.notFirmware = NonFirmwareKind(head.data(), head.size());
    return check;
}

}  // namespace ymodem
