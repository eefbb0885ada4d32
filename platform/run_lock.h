// Locks that one run of the program holds from start to end, so a second run sees them at once. The kernel
// drops a lock with the process that held it, so a crash or a kill never leaves a stale one behind.
#pragma once

#include <memory>
#include <string>

namespace platform {

class HeldLock {
public:
    ~HeldLock();
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;

    struct Result {
        std::unique_ptr<HeldLock> lock;  // set when taken
        bool busy = false;               // another holder has it; heldBy says who
        std::string heldBy;              // the holder's own description, as it wrote it
        std::string error;               // when the lock file itself cannot be used
    };
    // Takes the lock file at `path` (created with `createMode` when missing, never through a symbolic link)
    // without waiting, and writes `holder` into it for whoever finds it taken. heldBy is empty when the
    // holder could not name itself.
    static Result TryAcquire(const std::string& path, const std::string& holder, unsigned createMode = 0600);

private:
    explicit HeldLock(int fd) : fd_(fd) {}
    int fd_;
};

// "qk950-tool process 1234 of user tech, started 2026-12-13 02:41:05": how a holder describes itself.
std::string DescribeThisRun();

// The folder for locks that every user's runs must see: /run/lock when we can create files there, else our
// per-user runtime or state folder (then only this user's runs see each other). Empty when there is none.
std::string SharedLockFolder();

// The whole-run lock of a serial device. Named after the device number, so every path that reaches the
// device (/dev/ttyUSB0, /dev/serial/by-id/..., a symbolic link of one's own) takes the same lock. On a busy
// port the message names the run that holds it. A holder whose own port no longer names this device (its
// pseudo-terminal went away and the number was given to a new one) does not hold it: the run goes on without
// the lock then, rather than being refused for a device nobody else uses.
struct PortRunLock {
    std::unique_ptr<HeldLock> lock;
    bool refused = false;    // another run holds the device: do not start; error names that run
    std::string error;       // what is wrong and what to do, when refused
    bool notDevice = false;  // the path names no device: the port's own open says what is wrong
};
PortRunLock AcquirePortRunLock(const std::string& devicePath);

}  // namespace platform
