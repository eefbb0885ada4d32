#include "ymodem/firmware_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/progress_text.h"
#include "platform/text.h"

namespace ymodem {
namespace {

// Written by CheckImage (the UI thread), read by the upload's worker.
std::mutex g_checkedMutex;
CheckedImage g_checked;

}  // namespace

std::string DigestOf(std::FILE* file) {
    if (::fseeko(file, 0, SEEK_SET) != 0) return {};
    platform::Sha256 digest;
    std::vector<std::uint8_t> buffer(std::size_t{64} * 1024);
    for (std::size_t n = 0; (n = std::fread(buffer.data(), 1, buffer.size(), file)) > 0;)
        digest.Add(buffer.data(), n);
    if (std::ferror(file) != 0 || ::fseeko(file, 0, SEEK_SET) != 0) return {};
    return digest.Hex();
}

std::string HeaderUnreadableCause(const std::string& shown) {
    return "the path of " + shown +
           " holds a character the transfer's header block cannot carry, so the tracker would not learn the "
           "image's size: rename the file or its folder";
}

int InFile::Read(std::uint8_t* buffer, int maxCount) {
    const unsigned percent =
        size_ == 0 ? 0u : static_cast<unsigned>(static_cast<std::uint64_t>(position_) * 100 / size_);
    char line[64];
    const int len = std::snprintf(line, sizeof line, "%8d bytes of %d - %3d%%\r", static_cast<int>(position_),
                                  static_cast<int>(size_), static_cast<int>(percent));
    platform::WriteProgressText(std::string_view(line, static_cast<std::size_t>(std::max(len, 0))));

    // Never past the measured size: the header announced it, and a file that grows meanwhile (or one whose
    // size the system cannot tell beforehand) must not send more than that.
    const std::size_t wanted =
        std::min<std::size_t>(static_cast<std::size_t>(std::max(maxCount, 0)), size_ - position_);
    if (wanted == 0 && position_ == size_) {
        if (!checkedSha256_.empty() && !std::exchange(ended_, true) && digest_.Hex() != checkedSha256_)
            return ErrImageChanged;
        return 0;
    }
    if (wanted == 0) return 0;
    const std::size_t got = std::fread(buffer, 1, wanted, file_);
    if (got > 0) {
        digest_.Add(buffer, got);
        position_ += static_cast<std::uint32_t>(got);
        return static_cast<int>(got);
    }
    return position_ == size_ ? 0 : ErrFileRead;
}

FirmwareFile OpenFirmwareFile(std::u16string_view path, int* osError) {
    FirmwareFile result;
    auto fail = [&](int e) {
        if (osError != nullptr) *osError = e;
        return FirmwareFile{};
    };
    if (path.empty()) return fail(ENOENT);
    // Without blocking: a named pipe would otherwise wait for a writer before we could see what it is.
    platform::File opened =
        platform::OpenFile(platform::FileSystemPath(path), O_RDONLY | platform::kOpenNonBlocking);
    if (!opened) return fail(errno);
    struct stat st {};
    if (::fstat(opened.Descriptor(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return fail(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    }
    platform::ClearNonBlocking(opened.Descriptor());
    FilePtr file(opened.IntoStream("rb"));
    if (!file) return fail(errno);
    if (::fseeko(file.get(), 0, SEEK_END) != 0) return fail(errno);
    const off_t size = ::ftello(file.get());
    if (size < 0 || ::fseeko(file.get(), 0, SEEK_SET) != 0) return fail(errno);
    result.size = static_cast<std::uint64_t>(size);
    result.modified = static_cast<std::int64_t>(st.st_mtime);
    result.file = std::move(file);
    return result;
}

std::string FirmwareImageProblem(std::u16string_view path, FirmwareFile* opened) {
    const std::string shown = platform::ShownPath(path);
    int osError = 0;
    FirmwareFile firmware = OpenFirmwareFile(path, &osError);
    if (!firmware.file) {
        switch (osError) {
            case ENOENT:
                return "the firmware file " + shown + " does not exist: check the path";
            case EISDIR:
                return shown + " is a folder: name the firmware file (.dfu) inside it";
            case EINVAL:
                return shown + " is not a regular file: name a firmware file (.dfu)";
            case EACCES:
                return "cannot read the firmware file " + shown + " (" + std::strerror(osError) +
                       "): check its permissions";
            default:
                return "cannot read the firmware file " + shown + " (" + std::strerror(osError) + ")";
        }
    }
    // Flashing nothing and calling it done would leave the technician believing the tracker was upgraded.
    if (firmware.size == 0) return shown + " is empty (0 bytes): choose the firmware image itself";
    if (firmware.size > kMaxFirmwareSize) {
        return shown + " is 2 GiB or larger, which cannot be a firmware image: check the file";
    }
    std::array<std::uint8_t, YModemTx::kHeaderSize> headerField{};
    const int header =
        YModemTx::BuildHeader(static_cast<std::uint32_t>(firmware.size), headerField.data(), path);
    if (header == ErrHeaderUnreadable) return HeaderUnreadableCause(shown);
    if (header < 0) {
        return "the path of " + shown + " is too long for the transfer's header block (" +
               std::to_string(path.size()) +
               " characters, at most about 1000): move the file to a shorter path";
    }
    if (opened != nullptr) *opened = std::move(firmware);
    return std::string();
}

void RememberCheckedImage(CheckedImage checked) {
    std::lock_guard lock(g_checkedMutex);
    g_checked = std::move(checked);
}

CheckedImage LastCheckedImage() {
    std::lock_guard lock(g_checkedMutex);
    return g_checked;
}

}  // namespace ymodem
