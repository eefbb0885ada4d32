/*
 * Opens and vets the firmware image before any contact with the tracker, hashes it, and supplies
 * the stream the transfer reads it through. FirmwareImageProblem opens the file through
 * OpenFirmwareFile and turns each failure into a message telling the user what to do. When
 * CheckImage has read the whole file, it records the path, size, time and digest through
 * RememberCheckedImage. The upload's worker reads that record back with LastCheckedImage, rechecks
 * the file against it with DigestOf, and then sends it through InFile, which checks the digest
 * again at the end.
 */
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
#include "platform/words.h"

namespace ymodem {
namespace {

// Written by CheckImage (the UI thread), read by the upload's worker.
std::mutex g_checkedMutex;
// Guarded by g_checkedMutex. An empty path means nothing has been checked yet, so the upload
// compares against it only when its path matches.
CheckedImage g_checked;

}  // namespace

std::string DigestOf(std::FILE* file) {
    // Rewinds first, so the digest covers the whole file whatever the stream's position was.
    if (::fseeko(file, 0, SEEK_SET) != 0) return {};
    platform::Sha256 digest;
    std::vector<std::uint8_t> buffer(std::size_t{64} * 1024);
    for (std::size_t n = 0; (n = std::fread(buffer.data(), 1, buffer.size(), file)) > 0;)
        digest.Add(buffer.data(), n);
    // A read error or a failed rewind gives an empty result instead of a digest of part of the
    // file. The stream is left at its start, ready for the sender.
    if (std::ferror(file) != 0 || ::fseeko(file, 0, SEEK_SET) != 0) return {};
    return digest.Hex();
}

std::string HeaderUnreadableCause(const std::string& shown) {
    return platform::Say(
        "путь %1 содержит знак, который заголовочный блок передачи не может передать, и трекер "
        "не узнал бы размер образа: переименуйте файл или его папку",
        {shown});
}

// Called again and again by the transfer until it returns 0 or a negative code.
int InFile::Read(std::uint8_t* buffer, int maxCount) {
    // The product is taken in 64 bits because a position near 2 GiB times 100 does not fit in 32.
    // For example, 512 bytes of 2048 shows 25%.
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
        // std::exchange sets ended_ on the first call at the end, so the digest is compared only
        // once. Later calls at the end return 0.
        if (!checkedSha256_.empty() && !std::exchange(ended_, true) && digest_.Hex() != checkedSha256_)
            return ErrImageChanged;
        return 0;
    }
    // Reached only when maxCount is zero or negative while bytes remain.
    if (wanted == 0) return 0;
    const std::size_t got = std::fread(buffer, 1, wanted, file_);
    if (got > 0) {
        digest_.Add(buffer, got);
        position_ += static_cast<std::uint32_t>(got);
        return static_cast<int>(got);
    }
    // Zero bytes read before the measured size means the file shrank or the read failed.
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
        // st is zero-initialised, so a failed fstat reports EINVAL and not EISDIR.
        return fail(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    }
    // The blocking mode is restored once the file is known to be regular, so later reads wait for
    // data.
    platform::ClearNonBlocking(opened.Descriptor());
    FilePtr file(opened.IntoStream("rb"));
    if (!file) return fail(errno);
    // The size comes from seeking to the end, and the stream is then put back at its start.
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
    // Each errno that OpenFirmwareFile sets gets its own advice. Any other errno is reported with
    // the system's text.
    if (!firmware.file) {
        switch (osError) {
            case ENOENT:
                return platform::Say("файла прошивки %1 нет: проверьте путь", {shown});
            case EISDIR:
                return platform::Say("%1 — папка: укажите файл прошивки (.dfu) в ней", {shown});
            case EINVAL:
                return platform::Say("%1 — не обычный файл: укажите файл прошивки (.dfu)", {shown});
            case EACCES:
                return platform::Say("не удаётся прочитать файл прошивки %1 (%2): проверьте права на него",
                                     {shown, std::strerror(osError)});
            default:
                return platform::Say("не удаётся прочитать файл прошивки %1 (%2)",
                                     {shown, std::strerror(osError)});
        }
    }
    // Flashing nothing and calling it done would leave the technician believing the tracker was upgraded.
    if (firmware.size == 0) return platform::Say("%1 пуст (0 байт): выберите сам образ прошивки", {shown});
    if (firmware.size > kMaxFirmwareSize) {
        return platform::Say("%1 — 2 ГиБ или больше, такого образа прошивки не бывает: проверьте файл",
                             {shown});
    }
    std::array<std::uint8_t, YModemTx::kHeaderSize> headerField{};
    // Builds the header only to learn whether this path fits in it, before the tracker is in its
    // bootloader.
    const int header =
        YModemTx::BuildHeader(static_cast<std::uint32_t>(firmware.size), headerField.data(), path);
    if (header == ErrHeaderUnreadable) return HeaderUnreadableCause(shown);
    // Any other negative result is reported as a path too long for the header.
    if (header < 0) {
        return platform::Say(
            "путь %1 слишком длинный для заголовочного блока передачи (знаков: %2, можно не "
            "больше примерно 1000): переместите файл туда, где путь короче",
            {shown, std::to_string(path.size())});
    }
    // The file is handed over only when every check passed. On any failure *opened is left as it
    // was.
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
