// Files by path, the same calls on every platform. A path is a narrow string: any bytes on Linux; UTF-8 on
// Windows, where it is handed to the system's UTF-16 calls, so every name the file system accepts can be
// opened (and none is mangled by a code page on the way).
#pragma once

#include <fcntl.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "platform/file.h"

namespace platform {

// What separates the parts of a path ('/' is one on Windows too, where the system calls take both).
// The one we write is the system's own.
#ifdef _WIN32
inline constexpr const char* kPathSeparators = "\\/";
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr const char* kPathSeparators = "/";
inline constexpr char kPathSeparator = '/';
#endif

// Refuse a symbolic link in the last part of the path. Windows has no such open flag; the folders we open
// files in are checked instead.
#ifdef O_NOFOLLOW
inline constexpr int kOpenNoFollow = O_NOFOLLOW;
#else
inline constexpr int kOpenNoFollow = 0;
#endif

// Open without waiting (a named pipe would wait for a writer before we could see what it is). Windows opens
// never wait so.
#ifdef O_NONBLOCK
inline constexpr int kOpenNonBlocking = O_NONBLOCK;
#else
inline constexpr int kOpenNonBlocking = 0;
#endif
// Makes later reads and writes on `fd` wait again.
void ClearNonBlocking(int fd);

// open(2) with the flags of <fcntl.h> (O_RDONLY, O_WRONLY, O_RDWR, O_CREAT, O_EXCL, O_TRUNC, O_APPEND,
// kOpenNoFollow). Always binary, never inherited by child processes, never a controlling terminal. On
// Windows a file opened read-only cannot be written by others while it is open. Empty with errno on failure.
File OpenFile(const std::string& path, int flags, int mode = 0666);
// fopen; `mode` as fopen takes it, with "b" for binary.
std::FILE* OpenStream(const std::string& path, const char* mode);
// Reads up to `count` bytes at `offset` without moving the file position (where the platform allows) and
// without failing on an interrupted call. -1 with errno on failure.
long ReadAt(int fd, void* buffer, std::size_t count, std::uint64_t offset);
// Puts what was written through `fd` on the disk. false with errno on failure.
bool SyncFile(int fd);
// How many SyncFile calls of this process have succeeded: lets a test see that a file meant to survive a
// power cut was put on the disk before it replaced another.
std::uint64_t FilesSynced();
// Renames `from` over `to`, replacing it in one step; the rename itself is on the disk when this returns
// (where the platform can say so). false with errno on failure.
bool RenameReplacing(const std::string& from, const std::string& to);
bool RemoveFile(const std::string& path);
bool FileExists(const std::string& path);
// Whether `path` names the file open as `fd` (not merely an equal one).
bool IsSameFile(int fd, const std::string& path);
// The folder that holds the running program, without a trailing separator; empty when unknown.
std::string ExecutableFolder();

struct PathInfo {
    enum class Kind { Missing, File, Folder, Other };
    Kind kind = Kind::Missing;
    std::uint64_t size = 0;    // of a file
    std::time_t modified = 0;  // when its content was last written
    bool ours = false;         // owned by this user (Windows: always, in the folders we use)
    int error = 0;             // errno when the path could not be examined
};
// What is at `path`. Following links; without, a link (or junction) is Other.
PathInfo Examine(const std::string& path, bool followLinks = true);
// The names in a folder, "." and ".." left out; empty when it cannot be read.
std::vector<std::string> FolderEntries(const std::string& folder);
// A second name for a file. false with errno on failure: EEXIST when `to` exists, ENOSYS or EOPNOTSUPP where
// the file system has no such links.
bool HardLink(const std::string& from, const std::string& to);
// The local time of `t`; false when it has none.
bool LocalTime(std::time_t t, std::tm* out);
bool UtcTime(std::time_t t, std::tm* out);
// `path` made absolute against the current folder, without touching the file system; empty on failure.
std::string AbsolutePath(const std::string& path);

}  // namespace platform
