// Locks that one run of the program holds from start to end, so a second run sees them at once. The kernel
// drops a lock with the process that held it, so a crash or a kill never leaves a stale one behind.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"

namespace platform {

// The refusals both systems' locks give: %1 the lock file or the port, %2 the system's error or the holder.
inline constexpr std::string_view kCannotUseLockFile = "не удаётся воспользоваться файлом блокировки %1 (%2)";
inline constexpr std::string_view kPortInUse =
    "%1 занят другим запуском этой программы (%2): дождитесь его конца или сначала закройте его";

class HeldLock {
public:
    ~HeldLock();
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;

    struct Options {
        unsigned createMode = 0600;  // of a lock file made here, whatever the umask
        bool exactMode = false;      // a file whose mode is not createMode is not ours
        // The lock file goes with the lock (Windows removes every lock file so). Whoever opened it meanwhile
        // finds, once it has the lock, that the name no longer leads to its file, and opens anew.
        bool removeOnRelease = false;
    };
    struct Result {
        std::unique_ptr<HeldLock> lock;  // set when taken
        bool busy = false;               // another holder has it; heldBy says who
        std::string heldBy;  // the holder's own description, as it wrote it (control characters masked)
        std::string owner;   // the user whose lock file it is, when busy
        std::string error;   // when the lock file itself cannot be used
        // With `error`: the step that failed and the system's own words for it, for a caller with messages
        // of its own.
        enum class Step { Open, Lock, KeepsVanishing } failed = Step::Open;
        std::string systemError;
        // With `error` from Open: the lock file cannot be made where it goes (a read-only disk, a folder this
        // user may not write), so nobody else can replace a file there either.
        bool placeReadOnly = false;
        // Set when something else is at `path`: a folder, a link, a pipe, or (with exactMode) a file whose
        // mode is not `createMode`; says what and whose. Nobody's lock: a caller may use another name.
        std::string notOurs;
    };
    // Takes the lock file at `path` (created when missing, never through a symbolic link) without waiting,
    // and writes `holder` into it for whoever finds it taken. heldBy is empty when the holder could not name
    // itself.
    static Result TryAcquire(const std::string& path, const std::string& holder, const Options& options);
    static Result TryAcquire(const std::string& path, const std::string& holder) {
        return TryAcquire(path, holder, Options{});
    }
    // Makes `first` hold `more` too (released with it).
    static void Chain(std::unique_ptr<HeldLock>& first, std::unique_ptr<HeldLock> more) {
        if (!first) {
            first = std::move(more);
            return;
        }
        HeldLock* last = first.get();
        while (last->also_) last = last->also_.get();
        last->also_ = std::move(more);
    }

private:
    HeldLock(File file, std::string removePath)
        : file_(std::move(file)), removePath_(std::move(removePath)) {}
    File file_;
    std::string removePath_;  // empty: the file stays
    std::unique_ptr<HeldLock> also_;
};

// "qk950-tool process 1234 of user tech, started 2026-12-13 02:41:05": how a holder describes itself.
std::string DescribeThisRun();

// The folders every user's runs lock a port in: the system's lock folder (/run/lock) and /tmp; Windows: one.
std::vector<std::string> SharedLockFolders();
// Tests point the port locks at folders of their own (a system folder only root may write to, say); an
// empty list brings back the system's.
void UseLockFolders(std::vector<std::string> folders);
// The first of them this user can create files in; empty when there is none.
std::string SharedLockFolder();

// The whole-run lock of a serial device. Named after the device number, so every path that reaches the
// device (/dev/ttyUSB0, /dev/serial/by-id/..., a symbolic link of one's own) takes the same lock; taken in
// each shared lock folder where it can be, so runs of different users exclude each other even where only
// root may create files in /run/lock. On a busy
// port the message names the run that holds it. A holder whose own port no longer names this device (its
// pseudo-terminal went away and the number was given to a new one) does not hold it: the run goes on without
// the lock then, rather than being refused for a device nobody else uses.
struct PortRunLock {
    std::unique_ptr<HeldLock> lock;
    bool refused = false;    // another run holds the device: do not start; error names that run
    std::string error;       // what is wrong and what to do, when refused
    bool notDevice = false;  // the path names no device: the port's own open says what is wrong
    // What was found in the lock's place and passed over (another user's folder, link, pipe...), for a
    // warning: whoever put it there should remove it.
    std::vector<std::string> notes;
};
PortRunLock AcquirePortRunLock(const std::string& devicePath);

}  // namespace platform
