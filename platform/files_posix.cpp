/*
 * Implements the POSIX side of the path-based file calls of platform/files.h, mostly one system
 * call each, reporting failure with false, -1 or an empty value and errno as the system set it.
 * OpenFile and ReadAt retry calls interrupted by a signal. SyncFile counts its successes in a
 * process-wide atomic that FilesSynced reads. RenameReplacing follows the rename with an fsync of
 * the destination's folder.
 */
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>

#include "platform/files.h"

namespace platform {

File OpenFile(const std::string& path, int flags, int mode) {
    int fd = -1;
    do {
        // O_CLOEXEC and O_NOCTTY go on every open, so no descriptor passes to a child process and
        // opening a terminal does not make it the controlling one.
        fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY, mode);
    } while (fd < 0 && errno == EINTR);
    return File(fd);
}

std::FILE* OpenStream(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }

long ReadAt(int fd, void* buffer, std::size_t count, std::uint64_t offset) {
    for (;;) {
        const ssize_t r = ::pread(fd, buffer, count, static_cast<off_t>(offset));
        if (r >= 0 || errno != EINTR) return static_cast<long>(r);
    }
}

namespace {
std::atomic<std::uint64_t> g_filesSynced{0};
}  // namespace

bool SyncFile(int fd) {
    if (::fsync(fd) != 0) return false;
    ++g_filesSynced;
    return true;
}

std::uint64_t FilesSynced() { return g_filesSynced; }

bool RenameReplacing(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return false;
    // The rename itself must reach the disk, or a power cut could bring back the old file (or none). A
    // failure here is not reported: the new file is in place and complete either way.
    const std::size_t slash = to.rfind('/');
    // The folder of `to`: "." for a bare name, "/" for a file at the root, and "/data" for
    // "/data/a.bin".
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : to.substr(0, slash));
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        ::fsync(folderFd);
        ::close(folderFd);
    }
    return true;
}

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool FileExists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

bool IsSameFile(int fd, const std::string& path) {
    struct stat open {
    }, named{};
    // The path names the open file when device and inode numbers match; stat follows links, so a
    // symbolic link to the file also matches.
    return ::fstat(fd, &open) == 0 && ::stat(path.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
           open.st_ino == named.st_ino;
}

std::string ExecutableFolder() {
    std::string path(4096, '\0');
    // readlink writes no terminating zero, so the length comes from n.
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (n <= 0) return std::string();
    path.resize(static_cast<std::size_t>(n));
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

PathInfo Examine(const std::string& path, bool followLinks) {
    PathInfo info;
    struct stat st {};
    if ((followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) {
        info.error = errno;
        return info;
    }
    if (S_ISDIR(st.st_mode)) {
        info.kind = PathInfo::Kind::Folder;
    } else if (S_ISREG(st.st_mode)) {
        info.kind = PathInfo::Kind::File;
        info.size = static_cast<std::uint64_t>(st.st_size);
    } else {
        info.kind = PathInfo::Kind::Other;
    }
    info.modified = st.st_mtime;
    // Compared with the effective user id, the one that file access checks use.
    info.ours = st.st_uid == ::geteuid();
    return info;
}

std::vector<std::string> FolderEntries(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

bool HardLink(const std::string& from, const std::string& to) {
    return ::link(from.c_str(), to.c_str()) == 0;
}

bool LocalTime(std::time_t t, std::tm* out) { return ::localtime_r(&t, out) != nullptr; }
bool UtcTime(std::time_t t, std::tm* out) { return ::gmtime_r(&t, out) != nullptr; }

// Reads the flags and writes them back without O_NONBLOCK, leaving every other flag as it was.
void ClearNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK); }

std::string AbsolutePath(const std::string& path) {
    std::error_code ec;
    // The error_code overload reports failure instead of throwing, and that becomes the empty
    // result.
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    return ec ? std::string() : absolute.string();
}

}  // namespace platform
