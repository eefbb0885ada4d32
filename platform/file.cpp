/*
 * Implements File's descriptor calls and ReadRegularFile, which opens a regular file by path and
 * reads it whole into a string under a size limit. Read and WriteAll retry calls cut short by a
 * signal, and WriteAll loops until every byte is out. IntoStream hands the descriptor to stdio and
 * leaves the File empty.
 */
#include "platform/file.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/regular_file.h"
#include "platform/words.h"

namespace platform {

bool File::Close() {
    if (fd_ < 0) return true;
    // fd_ is emptied before the close, so a second Close or the destructor never closes the same
    // number again.
    return ::close(std::exchange(fd_, -1)) == 0;
}

long File::Read(void* buffer, std::size_t count) {
    // One call reads at most what a signed int counts on every system.
    const auto wanted = static_cast<unsigned>(count > INT_MAX ? INT_MAX : count);
    for (;;) {
        const auto n = ::read(fd_, buffer, wanted);
        if (n >= 0 || errno != EINTR) return static_cast<long>(n);
    }
}

bool File::WriteAll(const void* data, std::size_t count) {
    const auto* bytes = static_cast<const char*>(data);
    while (count > 0) {
        const auto chunk = static_cast<unsigned>(count > INT_MAX ? INT_MAX : count);
        const auto n = ::write(fd_, bytes, chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of zero bytes would make the loop spin forever; reporting it as EIO also
            // leaves errno set for the caller.
            if (n == 0) errno = EIO;
            return false;
        }
        bytes += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

std::FILE* File::IntoStream(const char* mode) {
    std::FILE* stream = ::fdopen(fd_, mode);
    if (stream == nullptr) {
        const int e = errno;
        Close();
        errno = e;
        return nullptr;
    }
    // fclose now closes the descriptor, so the destructor must not.
    fd_ = -1;
    return stream;
}

std::optional<std::string> ReadRegularFile(const std::string& path, std::size_t limit,
                                           const std::string& what, std::string* why, bool followLinks) {
    File file = OpenRegularFileForReading(path, what, why, followLinks);
    if (!file) return std::nullopt;
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const long n = file.Read(buffer, sizeof buffer);
        if (n < 0) {
            if (why != nullptr) {
                *why = Say(kUnreadable, {Say(what), path, std::strerror(errno)});
            }
            return std::nullopt;
        }
        if (n == 0) return bytes;
        bytes.append(buffer, static_cast<std::size_t>(n));
        // The limit is checked after each append, so at most one buffer's worth past it is read:
        // with limit 100000, two full reads of a 130000-byte file give 130000 and fail.
        if (bytes.size() > limit) {
            if (why != nullptr) {
                *why = Say("%1 %2 больше %3 байт: укажите нужный файл",
                           {Say(what), path, std::to_string(limit)});
            }
            return std::nullopt;
        }
    }
}

}  // namespace platform
