// Files on Windows: every path goes to the system as UTF-16.
#include "platform/files_win.h"

#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <cwchar>

#include "platform/files.h"
#include "platform/text.h"

namespace platform {
namespace {

const wchar_t* Wide(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

// errno for the Win32 errors a rename or delete may meet, so that callers see one kind of error number.
int ErrnoFor(DWORD err) {
    switch (err) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return EACCES;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_FILENAME_EXCED_RANGE:
            return ENAMETOOLONG;
        default:
            return EIO;
    }
}

// Below this a path fits every call's classic limit, including that of a folder's name (MAX_PATH less room
// for an 8.3 file name inside it).
constexpr std::size_t kClassicPathLimit = MAX_PATH - 12;

std::u16string FullPath(const std::u16string& wide) {
    const DWORD need = ::GetFullPathNameW(Wide(wide), 0, nullptr, nullptr);
    if (need == 0) return std::u16string();
    std::u16string full(need, u'\0');
    const DWORD n = ::GetFullPathNameW(Wide(wide), need, reinterpret_cast<wchar_t*>(full.data()), nullptr);
    if (n == 0 || n >= need) return std::u16string();
    full.resize(n);
    return full;
}

}  // namespace

std::u16string SystemPath(const std::string& path) {
    std::u16string wide = WidePath(path);
    if (wide.size() < kClassicPathLimit || wide.starts_with(u"\\\\?\\") || wide.starts_with(u"\\\\.\\"))
        return wide;
    // The prefix turns off the system's own parsing: the path must be absolute, with backslashes and no
    // "." or ".." left, which GetFullPathNameW sees to.
    const std::u16string full = FullPath(wide);
    if (full.empty()) return wide;
    if (full.starts_with(u"\\\\")) return u"\\\\?\\UNC\\" + full.substr(2);
    return u"\\\\?\\" + full;
}

File OpenFile(const std::string& path, int flags, int mode) {
    const std::u16string wide = SystemPath(path);
    // Only the owner's write bit has a meaning here: without it the file is created read-only.
    const int pmode = (mode & 0200) != 0 ? (_S_IREAD | _S_IWRITE) : _S_IREAD;
    // A file opened to be read stays as it was read while it is open: others may read it, nobody may write
    // it (a build copied over the image mid-upload would send a mix that passes every block's CRC), and one
    // that is being written cannot be opened.
    const int share = (flags & (_O_WRONLY | _O_RDWR)) == 0 ? _SH_DENYWR : _SH_DENYNO;
    int fd = -1;
    if (::_wsopen_s(&fd, Wide(wide), flags | _O_BINARY | _O_NOINHERIT, share, pmode) != 0) return File();
    return File(fd);
}

std::FILE* OpenStream(const std::string& path, const char* mode) {
    const std::u16string wide = SystemPath(path);
    const std::u16string wideMode = Utf16(mode);
    return ::_wfopen(Wide(wide), Wide(wideMode));
}

long ReadAt(int fd, void* buffer, std::size_t count, std::uint64_t offset) {
    const __int64 saved = ::_lseeki64(fd, 0, SEEK_CUR);
    if (saved < 0 || ::_lseeki64(fd, static_cast<__int64>(offset), SEEK_SET) < 0) return -1;
    const unsigned n = count > 0x7FFFFFFF ? 0x7FFFFFFFu : static_cast<unsigned>(count);
    const int r = ::_read(fd, buffer, n);
    const int err = errno;
    ::_lseeki64(fd, saved, SEEK_SET);
    errno = err;
    return r;
}

namespace {
std::atomic<std::uint64_t> g_filesSynced{0};
}  // namespace

std::uint64_t FilesSynced() { return g_filesSynced; }

bool SyncFile(int fd) {
    const auto h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    if (h == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return false;
    }
    if (::FlushFileBuffers(h)) {
        ++g_filesSynced;
        return true;
    }
    errno = ErrnoFor(::GetLastError());
    return false;
}

bool RenameReplacing(const std::string& from, const std::string& to) {
    const std::u16string wideFrom = SystemPath(from);
    const std::u16string wideTo = SystemPath(to);
    // Write-through: the call returns once the rename is on the disk.
    if (::MoveFileExW(Wide(wideFrom), Wide(wideTo), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    errno = ErrnoFor(::GetLastError());
    return false;
}

bool RemoveFile(const std::string& path) {
    const std::u16string wide = SystemPath(path);
    if (::DeleteFileW(Wide(wide))) return true;
    errno = ErrnoFor(::GetLastError());
    return false;
}

bool FileExists(const std::string& path) {
    const std::u16string wide = SystemPath(path);
    return ::GetFileAttributesW(Wide(wide)) != INVALID_FILE_ATTRIBUTES;
}

bool IsSameFile(int fd, const std::string& path) {
    const auto open = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    const std::u16string wide = SystemPath(path);
    HANDLE named = ::CreateFileW(Wide(wide), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (open == INVALID_HANDLE_VALUE || named == INVALID_HANDLE_VALUE) {
        if (named != INVALID_HANDLE_VALUE) ::CloseHandle(named);
        return false;
    }
    BY_HANDLE_FILE_INFORMATION a{}, b{};
    const bool same = ::GetFileInformationByHandle(open, &a) && ::GetFileInformationByHandle(named, &b) &&
                      a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
                      a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
    ::CloseHandle(named);
    return same;
}

std::string ExecutableFolder() {
    // The path can be longer than MAX_PATH; grow until it fits.
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return std::string();
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    const std::size_t slash = path.find_last_of(L"\\/");
    if (slash == std::wstring::npos) return std::string();
    return FileSystemPath(std::u16string_view(reinterpret_cast<const char16_t*>(path.data()), slash));
}

PathInfo Examine(const std::string& path, bool followLinks) {
    PathInfo info;
    const std::u16string wide = SystemPath(path);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(Wide(wide), GetFileExInfoStandard, &data)) {
        info.error = ErrnoFor(::GetLastError());
        return info;
    }
    if (!followLinks && (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        info.kind = PathInfo::Kind::Other;
    } else if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        info.kind = PathInfo::Kind::Folder;
    } else if ((data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) != 0) {
        info.kind = PathInfo::Kind::Other;
    } else {
        info.kind = PathInfo::Kind::File;
        info.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    }
    // 100 ns steps since 1601 to seconds since 1970.
    const std::uint64_t ticks = (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                                data.ftLastWriteTime.dwLowDateTime;
    constexpr std::uint64_t kTicksPerSecond = 10000000;
    constexpr std::uint64_t kSecondsFrom1601To1970 = 11644473600;
    info.modified = static_cast<std::time_t>(ticks / kTicksPerSecond - kSecondsFrom1601To1970);
    info.ours = true;
    return info;
}

std::vector<std::string> FolderEntries(const std::string& folder) {
    std::vector<std::string> names;
    const std::u16string pattern = SystemPath(folder) + u"\\*";
    WIN32_FIND_DATAW found{};
    HANDLE search = ::FindFirstFileW(Wide(pattern), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        const std::string name = FileSystemPath(reinterpret_cast<const char16_t*>(found.cFileName));
        if (name != "." && name != "..") names.push_back(name);
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    return names;
}

bool HardLink(const std::string& from, const std::string& to) {
    const std::u16string wideFrom = SystemPath(from);
    const std::u16string wideTo = SystemPath(to);
    if (::CreateHardLinkW(Wide(wideTo), Wide(wideFrom), nullptr)) return true;
    const DWORD err = ::GetLastError();
    if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS) {
        errno = EEXIST;
    } else if (err == ERROR_NOT_SUPPORTED || err == ERROR_INVALID_FUNCTION || err == ERROR_NOT_SAME_DEVICE) {
        errno = ENOSYS;
    } else {
        errno = ErrnoFor(err);
    }
    return false;
}

bool LocalTime(std::time_t t, std::tm* out) { return ::localtime_s(out, &t) == 0; }
bool UtcTime(std::time_t t, std::tm* out) { return ::gmtime_s(out, &t) == 0; }

void ClearNonBlocking(int) {}

std::string AbsolutePath(const std::string& path) { return FileSystemPath(FullPath(WidePath(path))); }

}  // namespace platform
