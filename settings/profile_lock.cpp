#include "settings/profile_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/text.h"
#include "platform/words.h"

namespace settings {

namespace {

constexpr const char* kLockSuffix = ".lock";
// A lock file removed by its holder between our open and our lock is opened again; more than a few rounds
// would mean something else keeps removing it.
constexpr int kOpenAttempts = 8;
// The holder's port, as much of it as a message needs.
constexpr std::size_t kMaxHolderText = 4096;

std::string HolderOf(int fd) {
    std::string text(kMaxHolderText, '\0');
    const ssize_t n = ::pread(fd, text.data(), text.size(), 0);
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    const std::size_t end = text.find('\n');
    if (end != std::string::npos) text.resize(end);
    return platform::MaskControlCharacters(std::move(text));
}

}  // namespace

std::unique_ptr<ProfileLock> ProfileLock::Take(const std::string& profilePath, const std::string& port,
                                               bool readOnly, std::string* why) {
    const std::string lockPath = profilePath + kLockSuffix;
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
        if (fd < 0) {
            const int e = errno;
            if (readOnly && (e == EROFS || e == EACCES))
                return std::unique_ptr<ProfileLock>(new ProfileLock(-1, ""));
            *why = platform::Say(kProfileNotLockable, {profilePath, std::strerror(e)});
            return nullptr;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int e = errno;
            const std::string holder = e == EWOULDBLOCK ? HolderOf(fd) : std::string();
            ::close(fd);
            if (e != EWOULDBLOCK) {
                *why = platform::Say(kProfileLockFailed, {profilePath, std::strerror(e)});
                return nullptr;
            }
            *why = platform::Say(kProfileInUse,
                                 {profilePath, holder.empty() ? platform::Say(kAnotherPort) : holder});
            return nullptr;
        }
        // The holder removes the file as it lets go; a lock on a removed file guards nothing.
        struct stat held {
        }, named{};
        if (::fstat(fd, &held) != 0 || ::lstat(lockPath.c_str(), &named) != 0 ||
            held.st_ino != named.st_ino || held.st_dev != named.st_dev) {
            ::close(fd);
            continue;
        }
        const std::string note = port + "\n";
        // Should the note fail, the lock holds all the same; only the other run's message lacks the port.
        [[maybe_unused]] const bool noted =
            ::ftruncate(fd, 0) == 0 && ::pwrite(fd, note.data(), note.size(), 0) >= 0;
        return std::unique_ptr<ProfileLock>(new ProfileLock(fd, lockPath));
    }
    *why =
        platform::Say("не удаётся заблокировать профиль настроек %1: его файл блокировки всё время исчезает",
                      {profilePath});
    return nullptr;
}

ProfileLock::~ProfileLock() {
    if (fd_ < 0) return;
    // Removed while still held, so a run that opened it meanwhile sees that it is gone and opens anew.
    ::unlink(path_.c_str());
    ::close(fd_);
}

}  // namespace settings
