#include "settings/profile_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include "platform/profile_folder.h"
#include "settings/stdio_file_ex.h"

namespace settings {

namespace {

// UTF-16 with a byte-order mark, every line as it stands: the form the restore reads back.
constexpr unsigned kProfileWriteFlags =
    CStdioFileEx::typeWide | CStdioFileEx::typeText | CStdioFileEx::modeCreate | CStdioFileEx::modeWrite;
// Names of the temporary file are guessed at random; a clash with a stale or planted file only costs a retry.
constexpr int kTemporaryNameAttempts = 64;

std::string Describe(const std::string& what, int osError) {
    return what + " (" + std::strerror(osError) + ")";
}

// Creates a new file beside the profile, never through a link and never over an existing file.
int CreateTemporary(const std::string& profilePath, std::string* temporaryPath, std::string* why) {
    static std::atomic<unsigned> counter{0};
    std::random_device entropy;
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".new-%08x%04x", entropy(), counter.fetch_add(1) & 0xFFFF);
        *temporaryPath = profilePath + suffix;
        const int fd = ::open(temporaryPath->c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
        if (fd >= 0) return fd;
        if (errno != EEXIST && errno != EINTR) {
            *why = Describe("cannot create " + *temporaryPath, errno);
            return -1;
        }
    }
    *why = "cannot find a free name for a temporary file beside " + profilePath;
    return -1;
}

}  // namespace

std::string ProfilePath(std::string* why) {
    const platform::ProfileFolder folder = platform::SettingsProfileFolder();
    if (!folder.ok) {
        if (why != nullptr) *why = folder.error;
        return std::string();
    }
    return folder.path + "/" + platform::kProfileFileName;
}

bool ReplaceProfile(const std::string& profilePath, const std::vector<std::u16string>& lines,
                    std::string* why) {
    std::string reason;
    std::string temporaryPath;
    const int fd = CreateTemporary(profilePath, &temporaryPath, &reason);
    if (fd < 0) {
        if (why != nullptr) *why = reason;
        return false;
    }
    bool written = false;
    {
        CStdioFileEx file;
        CFileException error;
        if (!file.Attach(fd, temporaryPath, kProfileWriteFlags, &error)) {
            reason = error.what();
        } else {
            try {
                for (const std::u16string& line : lines) file.WriteString(std::u16string_view(line));
                file.Sync();
                file.Close();
                written = true;
            } catch (const CFileException& e) {
                reason = e.what();
            }
        }
    }
    if (written && ::rename(temporaryPath.c_str(), profilePath.c_str()) != 0) {
        reason = Describe("cannot put the new profile in place of " + profilePath, errno);
        written = false;
    }
    if (!written) {
        ::unlink(temporaryPath.c_str());
        if (why != nullptr) *why = reason;
        return false;
    }
    // The rename itself must reach the disk, or a power cut could bring back the old profile (or none). A
    // failure here is not reported: the new profile is in place and complete either way.
    const std::size_t slash = profilePath.rfind('/');
    const std::string folder =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : profilePath.substr(0, slash));
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        ::fsync(folderFd);
        ::close(folderFd);
    }
    return true;
}

}  // namespace settings
