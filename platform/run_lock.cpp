#include "platform/run_lock.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>

namespace platform {

namespace {

// A holder's description is one short line; anything longer in a lock file was not written by us.
constexpr std::size_t kMaxHolderText = 512;

// The file holds "<pid> <holder>". A holder that could not write its own line (the file was made by another
// user and is not writable to it) leaves an older holder's line behind; the process named there has ended
// then, and the line is not shown.
std::string ReadHolder(int fd) {
    char buf[kMaxHolderText];
    const ssize_t n = ::pread(fd, buf, sizeof buf, 0);
    if (n <= 0) return {};
    std::string text(buf, static_cast<std::size_t>(n));
    const auto end = text.find('\n');
    if (end != std::string::npos) text.resize(end);
    const auto space = text.find(' ');
    if (space == std::string::npos) return {};
    char* after = nullptr;
    const long pid = std::strtol(text.c_str(), &after, 10);
    if (after != text.c_str() + space || pid <= 0) return {};
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return {};
    return text.substr(space + 1);
}

bool UsableFolder(const std::string& folder) {
    struct stat st {};
    return !folder.empty() && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
           ::access(folder.c_str(), W_OK | X_OK) == 0;
}

// Where a port lock's holder writes the port it was given, at the end of its line.
constexpr std::string_view kPortMark = ", port ";

// Whether the holder's port still names `device`. A holder that could not name itself is taken at its word.
bool HolderPortNames(const std::string& heldBy, dev_t device) {
    const auto mark = heldBy.rfind(kPortMark);
    if (heldBy.empty() || mark == std::string::npos) return true;
    struct stat st {};
    const std::string port = heldBy.substr(mark + kPortMark.size());
    return ::stat(port.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == device;
}

}  // namespace

HeldLock::~HeldLock() { ::close(fd_); }

HeldLock::Result HeldLock::TryAcquire(const std::string& path, const std::string& holder,
                                      unsigned createMode) {
    Result result;
    // Open without O_CREAT first: in a sticky shared folder the kernel may refuse O_CREAT on a file another
    // user made, even though we may open and lock it. A read-only descriptor locks as well as any.
    int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0 && (errno == EACCES || errno == EPERM))
        fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0 && errno == ENOENT) {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
        // The mode asked for, whatever the umask: a lock shared between users must stay writable to them.
        if (fd >= 0) ::fchmod(fd, static_cast<mode_t>(createMode));
        // Another run made it in between: use theirs.
        if (fd < 0 && errno == EEXIST)
            fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    }
    if (fd < 0) {
        result.error = "cannot use the lock file " + path + " (" + std::strerror(errno) + ")";
        return result;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        result.error = "the lock file " + path + " is not a regular file: remove it";
        return result;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        if (err == EWOULDBLOCK) {
            result.busy = true;
            result.heldBy = ReadHolder(fd);
        } else {
            result.error = "cannot lock " + path + " (" + std::strerror(err) + ")";
        }
        ::close(fd);
        return result;
    }
    // Ours now. A file another user made stays read-only to us; the lock holds all the same, only the
    // holder's name cannot be written.
    if ((::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDWR && ::ftruncate(fd, 0) == 0) {
        const std::string line = std::to_string(::getpid()) + " " + holder + "\n";
        [[maybe_unused]] const ssize_t n = ::pwrite(fd, line.data(), line.size(), 0);
    }
    result.lock.reset(new HeldLock(fd));
    return result;
}

std::string DescribeThisRun() {
    std::string user;
    if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_name != nullptr) {
        user = pw->pw_name;
    } else {
        user = "uid " + std::to_string(::getuid());
    }
    char started[32] = "";
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (::localtime_r(&now, &local) != nullptr)
        std::strftime(started, sizeof started, "%Y-%m-%d %H:%M:%S", &local);
    return "qk950-tool process " + std::to_string(::getpid()) + " of user " + user + ", started " + started;
}

std::string SharedLockFolder() {
    for (const char* folder : {"/run/lock", "/var/lock"}) {
        if (UsableFolder(folder)) return folder;
    }
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && UsableFolder(runtime))
        return runtime;
    if (UsableFolder("/tmp")) return "/tmp";
    return {};
}

PortRunLock AcquirePortRunLock(const std::string& devicePath) {
    PortRunLock out;
    struct stat st {};
    if (::stat(devicePath.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) {
        // Not a device we could run on; the port's own check says what is wrong.
        out.error = devicePath + ": not a serial device";
        out.notDevice = true;
        return out;
    }
    const std::string folder = SharedLockFolder();
    if (folder.empty()) {
        out.refused = true;
        out.error = "no folder for the port's lock (/run/lock is not writable): check the system";
        return out;
    }
    const std::string stem = folder + "/qk950-tool.port-" + std::to_string(major(st.st_rdev)) + "-" +
                             std::to_string(minor(st.st_rdev));
    // Writable to every user, so whichever user's run holds the port can name itself.
    constexpr unsigned kSharedLockMode = 0666;
    // A device number is given to a new device once the old one is gone (a pseudo-terminal, an adapter
    // plugged in again), while a run that used the old one may still be waiting for it. Such a holder does
    // not hold this device, but its lock cannot be taken either: the run takes the next file of the device's
    // series instead, so that it still owns its port and a second run on it is still refused.
    constexpr int kLockFilesPerDevice = 8;
    auto pathOf = [&stem](int i) {
        return stem + (i == 0 ? std::string() : "." + std::to_string(i)) + ".lock";
    };
    const std::string holder = DescribeThisRun() + std::string(kPortMark) + devicePath;
    auto refuse = [&](const HeldLock::Result& taken) {
        out.refused = true;
        out.error = !taken.busy ? taken.error
                                : devicePath + " is in use by another run of this tool (" +
                                      (taken.heldBy.empty() ? std::string("holder unknown") : taken.heldBy) +
                                      "): wait for it to end, or close it first";
        return std::move(out);
    };
    for (int i = 0; i < kLockFilesPerDevice; ++i) {
        HeldLock::Result taken = HeldLock::TryAcquire(pathOf(i), holder, kSharedLockMode);
        if (taken.busy && !HolderPortNames(taken.heldBy, st.st_rdev)) continue;
        if (!taken.lock) return refuse(taken);
        // A later file of the series may belong to a run that took it while this one was held by a waiter
        // that has ended since.
        for (int j = i + 1; j < kLockFilesPerDevice; ++j) {
            if (::access(pathOf(j).c_str(), F_OK) != 0) continue;
            HeldLock::Result later = HeldLock::TryAcquire(pathOf(j), holder, kSharedLockMode);
            if (later.busy && HolderPortNames(later.heldBy, st.st_rdev)) return refuse(later);
        }
        out.lock = std::move(taken.lock);
        return out;
    }
    // Every file of the series is held by runs waiting for ports that are gone: nothing to refuse.
    return out;
}

}  // namespace platform
