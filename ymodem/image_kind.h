// What an image file's own bytes say before the tracker is touched. The tracker's image format is its maker's
// and any file is sent byte for byte; but a picture, an archive, a document, text or a program picked by
// mistake is plainly no firmware, and a file that carries the standard DFU suffix says itself whether it
// arrived whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ymodem {

// The kind of file the first bytes name ("a PNG picture"), when it is one that cannot be firmware; empty
// when they name none of them.
std::string NonFirmwareKind(const std::uint8_t* head, std::size_t count);

// The DFU suffix of a whole file: its last 16 bytes are "UFD", its length and a CRC-32 of all bytes before
// the CRC field.
enum class DfuSuffix { None, Good, Damaged };
DfuSuffix CheckDfuSuffix(const std::uint8_t* data, std::size_t size);

struct ImageCheck {
    std::string problem;      // why it cannot be sent at all (unreadable, damaged): what to do
    std::string notFirmware;  // the kind it plainly is instead ("картинка PNG"); sent only when confirmed
    std::string sha256;       // of the whole file, lower-case hex, once it was read
};
// Everything that can be known of the image at `path` from its own bytes, reading it once: what
// FirmwareImageProblem refuses, a damaged DFU suffix, a kind that is not firmware, and its SHA-256, which it
// also leaves as the LastCheckedImage the upload holds the file to.
ImageCheck CheckImage(std::u16string_view path);

// How the summary and the log name the exact file: the digest's first 12 hex digits.
inline std::string ShortDigest(const std::string& sha256Hex) { return sha256Hex.substr(0, 12); }

// The refusal the terminal gives for a file that is not firmware, with the option that overrides it.
inline constexpr std::string_view kForceImageOption = "--force-image";

}  // namespace ymodem
