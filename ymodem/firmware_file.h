// The firmware image as the sender reads it: the file, opened without waiting on whatever is at the path, its
// check before any page touches the tracker, and the stream the transfer reads it through.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "platform/sha256.h"
#include "ymodem/ymodem_tx.h"

namespace ymodem {

// Reads an open stream (not owned) of a measured size; writes the progress line before every read. Given the
// SHA-256 the image was checked with, its clean end is ErrImageChanged when what was read differs, so a file
// rewritten while it is sent ends the transfer before EOT.
class InFile final : public YModemTx::InStream {
public:
    InFile(std::FILE* file, std::uint32_t size, std::string checkedSha256 = {})
        : file_(file), size_(size), checkedSha256_(std::move(checkedSha256)) {}
    int Read(std::uint8_t* buffer, int maxCount) override;

private:
    std::FILE* file_;
    std::uint32_t size_;
    std::uint32_t position_ = 0;
    std::string checkedSha256_;
    platform::Sha256 digest_;
    bool ended_ = false;
};

// The firmware file, open for reading, and its size; no file when it cannot be opened or is not a regular
// file (a directory or a device would read as garbage or never end).
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;
struct FirmwareFile {
    FilePtr file;
    std::uint64_t size = 0;
    std::int64_t modified = 0;  // the content's last write, in seconds
};
// *osError (when given) says why there is none: EISDIR a folder, EINVAL another kind of file, else the
// open's.
FirmwareFile OpenFirmwareFile(std::u16string_view path, int* osError = nullptr);

// Why the firmware image at `path` cannot be sent, in a sentence that says what to do; empty when it can.
// What the sender would refuse later (an empty file, 2 GiB or more, a path the header block cannot hold, a
// file that cannot be opened) would otherwise be found only with the tracker already in its bootloader. Reads
// none of the contents: given `opened`, it receives the file, open at its start, for the one read CheckImage
// makes.
std::string FirmwareImageProblem(std::u16string_view path, FirmwareFile* opened = nullptr);

// The image CheckImage last read whole, as it saw it: the upload sends the image at that path only while it
// is still this one (size, time and contents), and refuses it before the header otherwise.
struct CheckedImage {
    std::u16string path;  // empty: no image checked yet
    std::uint64_t size = 0;
    std::int64_t modified = 0;
    std::string sha256;  // lower-case hex
};
CheckedImage LastCheckedImage();
void RememberCheckedImage(CheckedImage checked);

// Sizes are announced and counted in 32 bits; 2 GiB and more is refused before anything is sent.
inline constexpr std::uint64_t kMaxFirmwareSize = 0x7FFF'FFFF;

// The SHA-256 of the whole stream, read from its start, which is where the position is left; empty when it
// cannot be read.
std::string DigestOf(std::FILE* file);

// The cause line for a path whose header block would not announce the image's size.
std::string HeaderUnreadableCause(const std::string& shown);

}  // namespace ymodem
