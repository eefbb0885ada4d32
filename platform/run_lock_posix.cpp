#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/run_lock.h"
#include "platform/text.h"
#include "platform/words.h"

namespace platform {

namespace {

// The holder's line, as much of it as a message needs (a port's path has no length limit of ours).
constexpr std::size_t kMaxHolderText = 4096;
// A lock file removed by its holder between our open and our lock is opened again; more than a few rounds
// would mean something else keeps removing it.
constexpr int kOpenAttempts = 8;

// The file holds "<pid> <holder>". A holder that could not write its own line (the file was made by another
// user and is not writable to it) leaves an older holder's line behind; the process named there has ended
// then, and the line is not shown. Anyone may write a shared lock file, so what it says is shown masked.
std::string ReadHolder(int fd) {
    std::string text(kMaxHolderText, '\0');
    const ssize_t n = ::pread(fd, text.data(), text.size(), 0);
    if (n <= 0) return {};
    text.resize(static_cast<std::size_t>(n));
    const auto end = text.find('\n');
    if (end != std::string::npos) text.resize(end);
    const auto space = text.find(' ');
    if (space == std::string::npos) return {};
    char* after = nullptr;
    const long pid = std::strtol(text.c_str(), &after, 10);
    if (after != text.c_str() + space || pid <= 0) return {};
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return {};
    return MaskControlCharacters(text.substr(space + 1));
}

std::string UserName(uid_t uid) {
    if (const passwd* pw = ::getpwuid(uid); pw != nullptr && pw->pw_name != nullptr) return pw->pw_name;
    return "uid " + std::to_string(uid);
}

// A lock file of ours is a plain file; a shared one is open to every user (each run makes it so), which
// every user's run can see without opening it, so all of them judge a path alike.
bool IsOurLockFile(const struct stat& st, unsigned mode, bool exactMode) {
    return S_ISREG(st.st_mode) && (!exactMode || (st.st_mode & 07777) == mode);
}

std::string DescribeForeign(const std::string& path, const struct stat& st) {
    const char* kind = S_ISDIR(st.st_mode)    ? "папка"
                       : S_ISLNK(st.st_mode)  ? "символическая ссылка"
                       : S_ISFIFO(st.st_mode) ? "именованный канал"
                       : S_ISSOCK(st.st_mode) ? "сокет"
                       : S_ISREG(st.st_mode) ? "файл, открытый не всем пользователям"
                                             : "устройство";
    return Say("%1 — %2 пользователя %3, а не файл блокировки этой программы",
               {path, Say(kind), UserName(st.st_uid)});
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

HeldLock::~HeldLock() {
    // Removed while still held, so a run that opened it meanwhile sees that it is gone and opens anew.
    if (!removePath_.empty()) ::unlink(removePath_.c_str());
}

namespace {

// Opens the lock file at `path`, making it when missing, never through a symbolic link; empty with
// `result` saying why not.
File OpenLockFile(const std::string& path, const HeldLock::Options& options, HeldLock::Result& result) {
    // Open without O_CREAT first: in a sticky shared folder the kernel may refuse O_CREAT on a file another
    // user made, even though we may open and lock it. A read-only descriptor locks as well as any.
    File file = OpenFile(path, O_RDWR | O_NOFOLLOW | O_NONBLOCK);
    if (!file && (errno == EACCES || errno == EPERM || errno == EISDIR))
        file = OpenFile(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (!file && errno == ENOENT) {
        file = OpenFile(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK, 0600);
        // The mode asked for, whatever the umask: a lock shared between users must stay writable to them.
        if (file) ::fchmod(file.Descriptor(), static_cast<mode_t>(options.createMode));
        // Another run made it in between: use theirs.
        if (!file && errno == EEXIST) file = OpenFile(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    }
    struct stat st {};
    if (!file) {
        const int err = errno;
        // Something we cannot open where our file should be: a link, a pipe, a socket or a file of another
        // user's that is not open to all.
        if (err != ENOENT && ::lstat(path.c_str(), &st) == 0 &&
            !IsOurLockFile(st, options.createMode, options.exactMode)) {
            result.notOurs = DescribeForeign(path, st);
            return file;
        }
        result.failed = HeldLock::Result::Step::Open;
        result.systemError = std::strerror(err);
        result.placeReadOnly = err == EROFS || err == EACCES;
        result.error = Say(kCannotUseLockFile, {path, result.systemError});
        return file;
    }
    if (::fstat(file.Descriptor(), &st) != 0 || !IsOurLockFile(st, options.createMode, options.exactMode)) {
        result.notOurs = DescribeForeign(path, st);
        return File();
    }
    return file;
}

// Whether `path` still names the file open as `fd`: a holder that removes its file as it lets go may have
// done so between our open and our lock, and a lock on a removed file guards nothing.
bool StillNamed(int fd, const std::string& path) {
    struct stat held {
    }, named{};
    return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
           held.st_dev == named.st_dev;
}

}  // namespace

HeldLock::Result HeldLock::TryAcquire(const std::string& path, const std::string& holder,
                                      const Options& options) {
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        Result result;
        File file = OpenLockFile(path, options, result);
        if (!file) return result;
        if (::flock(file.Descriptor(), LOCK_EX | LOCK_NB) != 0) {
            const int err = errno;
            if (err == EWOULDBLOCK) {
                struct stat st {};
                result.busy = true;
                result.heldBy = ReadHolder(file.Descriptor());
                if (::fstat(file.Descriptor(), &st) == 0) result.owner = UserName(st.st_uid);
            } else {
                result.failed = Result::Step::Lock;
                result.systemError = std::strerror(err);
                result.error = Say("не удаётся заблокировать %1 (%2)", {path, result.systemError});
            }
            return result;
        }
        if (options.removeOnRelease && !StillNamed(file.Descriptor(), path)) continue;
        // Ours now. A file another user made stays read-only to us; the lock holds all the same, only the
        // holder's name cannot be written.
        const int fd = file.Descriptor();
        if ((::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDWR && ::ftruncate(fd, 0) == 0) {
            const std::string line = std::to_string(::getpid()) + " " + holder + "\n";
            [[maybe_unused]] const ssize_t n = ::pwrite(fd, line.data(), line.size(), 0);
        }
        result.lock.reset(new HeldLock(std::move(file), options.removeOnRelease ? path : std::string()));
        return result;
    }
    Result result;
    result.failed = Result::Step::KeepsVanishing;
    result.systemError = std::strerror(ENOENT);
    result.error = Say(kCannotUseLockFile, {path, result.systemError});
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

namespace {
std::vector<std::string> g_testFolders;
}  // namespace

void UseLockFolders(std::vector<std::string> folders) { g_testFolders = std::move(folders); }

std::vector<std::string> SharedLockFolders() {
    if (!g_testFolders.empty()) return g_testFolders;
    std::vector<std::string> folders;
    std::vector<std::pair<dev_t, ino_t>> seen;
    // The system's lock folder where there is one, and /tmp, which every user may write to: a user who may
    // not create files in the first still takes (and so respects) a lock file there that another user made,
    // and every run also locks in /tmp, where each user can.
    for (const char* folder : {"/run/lock", "/var/lock", "/tmp"}) {
        struct stat st {};
        if (::stat(folder, &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        if (std::find(seen.begin(), seen.end(), std::pair{st.st_dev, st.st_ino}) != seen.end()) continue;
        seen.emplace_back(st.st_dev, st.st_ino);
        folders.emplace_back(folder);
    }
    return folders;
}

std::string SharedLockFolder() {
    for (const std::string& folder : SharedLockFolders()) {
        if (UsableFolder(folder)) return folder;
    }
    return {};
}

PortRunLock AcquirePortRunLock(const std::string& devicePath) {
    PortRunLock out;
    struct stat st {};
    if (::stat(devicePath.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) {
        // Not a device we could run on; the port's own check says what is wrong.
        out.error = devicePath + ": " + Say("не последовательное устройство");
        out.notDevice = true;
        return out;
    }
    const std::string name =
        "qk950-tool.port-" + std::to_string(major(st.st_rdev)) + "-" + std::to_string(minor(st.st_rdev));
    // Writable to every user, so whichever user's run holds the port can name itself.
    constexpr HeldLock::Options kShared{.createMode = 0666, .exactMode = true};
    // A device number is given to a new device once the old one is gone (a pseudo-terminal, an adapter
    // plugged in again), while a run that used the old one may still be waiting for it. Such a holder does
    // not hold this device, but its lock cannot be taken either: the run takes the next file of the device's
    // series instead, so that it still owns its port and a second run on it is still refused. The same goes
    // for a name where something that is not our lock file was put (by another user, perhaps to block us).
    constexpr int kLockFilesPerDevice = 8;
    const std::string holder = DescribeThisRun() + std::string(kPortMark) + devicePath;
    auto refuse = [&](const HeldLock::Result& taken) {
        out.refused = true;
        out.lock.reset();
        out.error = !taken.busy
                        ? taken.error
                        : Say(kPortInUse, {devicePath, taken.heldBy.empty()
                                                           ? Say("кто держит — неизвестно, файл блокировки "
                                                                 "пользователя %1",
                                                                 {taken.owner})
                                                           : taken.heldBy});
        return std::move(out);
    };
    // Where the lock cannot be made at all (a folder only root may write to, with no file of ours in it yet)
    // the other folders hold it.
    bool anywhere = false;
    std::string unusable;
    for (const std::string& folder : SharedLockFolders()) {
        auto pathOf = [&](int i) {
            std::string path = folder;
            path.append("/").append(name);
            if (i != 0) path.append(".").append(std::to_string(i));
            return path.append(".lock");
        };
        bool settled = false;  // a lock taken here
        bool foreign = false;
        std::string cannot;
        for (int i = 0; i < kLockFilesPerDevice && !settled; ++i) {
            HeldLock::Result taken = HeldLock::TryAcquire(pathOf(i), holder, kShared);
            if (!taken.notOurs.empty()) {
                out.notes.push_back(Say("%1: взято следующее имя; удалите этот файл", {taken.notOurs}));
                foreign = true;
                continue;
            }
            if (taken.busy && !HolderPortNames(taken.heldBy, st.st_rdev)) continue;
            if (taken.busy) return refuse(taken);
            if (!taken.lock) {
                cannot = taken.error;
                break;
            }
            // A later file of the series may belong to a run that took it while this one was held by a
            // waiter that has ended since, or was not yet ours.
            for (int j = i + 1; j < kLockFilesPerDevice; ++j) {
                if (::access(pathOf(j).c_str(), F_OK) != 0) continue;
                HeldLock::Result later = HeldLock::TryAcquire(pathOf(j), holder, kShared);
                if (later.busy && HolderPortNames(later.heldBy, st.st_rdev)) return refuse(later);
            }
            HeldLock::Chain(out.lock, std::move(taken.lock));
            settled = true;
        }
        // Every file of the series held by runs waiting for ports that are gone: nothing to refuse here.
        if (!settled && cannot.empty() && !foreign) settled = true;
        if (settled) {
            anywhere = true;
        } else if (unusable.empty()) {
            unusable =
                cannot.empty() ? Say("все имена блокировок в %1 заняты чужими файлами", {folder}) : cannot;
        }
    }
    if (!anywhere) {
        out.refused = true;
        out.error = unusable.empty()
                        ? Say("нет папки для блокировки порта (ни /run/lock, ни /tmp): проверьте систему")
                        : Say("не удаётся заблокировать %1: %2; проверьте систему", {devicePath, unusable});
    }
    return out;
}

}  // namespace platform
