#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/files.h"
#include "platform/regular_file.h"
#include "platform/words.h"

namespace platform {

namespace {

std::string KindRefusal(const std::string& path, const std::string& what, mode_t mode) {
    if (S_ISDIR(mode)) return Say(kFolderRefusal, {Say(what), path});
    const char* kind = S_ISFIFO(mode)   ? "канал (FIFO)"
                       : S_ISCHR(mode)  ? "символьное устройство"
                       : S_ISBLK(mode)  ? "блочное устройство"
                       : S_ISSOCK(mode) ? "сокет"
                                        : nullptr;
    if (kind == nullptr) return Say(kNotRegularRefusal, {Say(what), path});
    return Say("%1 %2 — %3, а не обычный файл: укажите обычный файл", {Say(what), path, Say(kind)});
}

std::string OpenFailure(const std::string& path, const std::string& what, int err) {
    if (err == ENOENT || err == ENOTDIR) return Say(kMissingRefusal, {Say(what), path});
    if (err == EACCES || err == EPERM)
        return Say(kUnreadableForRights, {Say(what), path, std::strerror(err)});
    if (err == ELOOP) {
        return Say("не удаётся прочитать %1 %2 (%3): укажите сам файл, а не ссылку на него",
                   {Say(what), path, std::strerror(err)});
    }
    return Say(kUnreadable, {Say(what), path, std::strerror(err)});
}

}  // namespace

File OpenRegularFileForReading(const std::string& path, const std::string& what, std::string* why,
                               bool followLinks) {
    // O_NONBLOCK makes the open itself return at once on a FIFO with no writer or a device that waits for a
    // carrier; O_NOCTTY keeps a terminal from becoming ours.
    File file = OpenFile(path, O_RDONLY | O_NONBLOCK | (followLinks ? 0 : O_NOFOLLOW));
    if (!file) {
        if (why != nullptr) *why = OpenFailure(path, what, errno);
        return file;
    }
    struct stat st {};
    if (::fstat(file.Descriptor(), &st) != 0 || !S_ISREG(st.st_mode)) {
        const int err = errno;
        if (why != nullptr)
            *why = st.st_mode != 0 ? KindRefusal(path, what, st.st_mode) : OpenFailure(path, what, err);
        return File();
    }
    // A regular file never blocks; reads after this see ordinary blocking semantics either way, but callers
    // that wrap the descriptor in a stream expect the flags they would have had.
    ClearNonBlocking(file.Descriptor());
    return file;
}

bool IsRegularFile(const std::string& path, const std::string& what, std::string* why) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (why != nullptr) *why = OpenFailure(path, what, errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        if (why != nullptr) *why = KindRefusal(path, what, st.st_mode);
        return false;
    }
    return true;
}

}  // namespace platform
