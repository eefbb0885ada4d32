#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <vector>

#include "platform/port_holders.h"
#include "platform/words.h"

namespace platform {
namespace {

struct Holder {
    long pid;
    std::string name;
};

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

// A process number from a /proc entry's name; 0 for the entries that are not processes.
long ProcessNumber(const char* name) {
    char* end = nullptr;
    const long pid = std::strtol(name, &end, 10);
    return (end != name && *end == '\0' && pid > 0) ? pid : 0;
}

std::string CommandName(const std::string& proc) {
    std::ifstream in(proc + "/comm");
    std::string name;
    std::getline(in, name);
    return name.empty() ? "unknown program" : name;
}

// Pseudo-terminal slaves: majors 136 to 143, 256 minors each; the multiplexer that hands out their masters
// is (5, 2).
constexpr unsigned kPtySlaveFirstMajor = 136;
constexpr unsigned kPtySlaveLastMajor = 143;
constexpr unsigned kPtyMinorsPerMajor = 256;
bool IsPtyMultiplexer(dev_t d) { return major(d) == 5 && minor(d) == 2; }

// The pseudo-terminal number of a slave device, or -1 for any other device.
long PtyIndex(dev_t device) {
    if (major(device) < kPtySlaveFirstMajor || major(device) > kPtySlaveLastMajor) return -1;
    return static_cast<long>(major(device) - kPtySlaveFirstMajor) * long{kPtyMinorsPerMajor} +
           static_cast<long>(minor(device));
}

// Whether the device is a serial line that programs hold to talk over: a pseudo-terminal slave, or a device
// of the tty class other than the virtual consoles (4, 0..63) and the fixed aliases (/dev/tty, /dev/console,
// /dev/ptmx: major 5). Every program holds /dev/null; nobody is refused for that.
bool IsSerialLine(dev_t device) {
    constexpr unsigned kVirtualConsoleMajor = 4;
    constexpr unsigned kVirtualConsoles = 64;
    constexpr unsigned kTtyAuxMajor = 5;
    if (PtyIndex(device) >= 0) return true;
    if ((major(device) == kVirtualConsoleMajor && minor(device) < kVirtualConsoles) ||
        major(device) == kTtyAuxMajor) {
        return false;
    }
    const std::string link =
        "/sys/dev/char/" + std::to_string(major(device)) + ":" + std::to_string(minor(device)) + "/subsystem";
    char target[512];
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) return false;
    const std::string subsystem(target, static_cast<std::size_t>(n));
    return subsystem.size() >= 4 && subsystem.compare(subsystem.size() - 4, 4, "/tty") == 0;
}

// Whether the open master `fd` of the process at `proc` is that of pseudo-terminal `index`.
bool IsMasterOf(const std::string& proc, const char* fd, long index) {
    std::ifstream in(proc + "/fdinfo/" + fd);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("tty-index:", 0) == 0) return std::strtol(line.c_str() + 10, nullptr, 10) == index;
    }
    return false;
}

// Whether the process at `proc` holds the device; *unreadable when its open files cannot be listed (another
// user's process, to an ordinary user). The program that holds a pseudo-terminal's master as well plays the
// device on its far end (a simulated tracker): it is not a second user of the line.
bool HoldsDevice(const std::string& proc, dev_t device, bool* unreadable) {
    const std::string fdDir = proc + "/fd";
    Dir dir(::opendir(fdDir.c_str()));
    if (!dir) {
        *unreadable = errno == EACCES || errno == EPERM;
        return false;
    }
    const long ptyIndex = PtyIndex(device);
    bool holds = false;
    while (const dirent* entry = ::readdir(dir.get())) {
        if (entry->d_name[0] == '.') continue;
        struct stat st {};
        if (::stat((fdDir + "/" + entry->d_name).c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) continue;
        if (ptyIndex >= 0 && IsPtyMultiplexer(st.st_rdev) && IsMasterOf(proc, entry->d_name, ptyIndex))
            return false;
        if (st.st_rdev == device) holds = true;
    }
    return holds;
}

}  // namespace

PortHolders FindPortHolders(const std::string& devicePath) {
    PortHolders result;
    struct stat target {};
    if (::stat(devicePath.c_str(), &target) != 0 || !S_ISCHR(target.st_mode) || !IsSerialLine(target.st_rdev))
        return result;
    Dir proc(::opendir("/proc"));
    if (!proc) return result;
    const long self = ::getpid();
    const uid_t me = ::geteuid();
    std::vector<Holder> holders;
    bool doubt = false;
    while (const dirent* entry = ::readdir(proc.get())) {
        const long pid = ProcessNumber(entry->d_name);
        if (pid == 0 || pid == self) continue;
        const std::string dir = std::string("/proc/") + entry->d_name;
        bool unreadable = false;
        if (HoldsDevice(dir, target.st_rdev, &unreadable)) {
            holders.push_back({pid, CommandName(dir)});
        } else if (unreadable) {
            // Only the processes of people can have opened a terminal program on the port; the system's
            // own services (below the first ordinary user's number) are not counted.
            struct stat owner {};
            constexpr uid_t kFirstOrdinaryUser = 1000;
            if (::stat(dir.c_str(), &owner) == 0 && owner.st_uid != me && owner.st_uid >= kFirstOrdinaryUser)
                doubt = true;
        }
    }
    if (!holders.empty()) {
        std::string processes;
        for (std::size_t i = 0; i < holders.size(); ++i) {
            if (i > 0) processes += ", ";
            processes += std::to_string(holders[i].pid) + " (" + holders[i].name + ")";
        }
        result.refusal = Say(holders.size() == 1 ? "%1 открыт процессом %2: сначала закройте его"
                                                 : "%1 открыт процессами %2: сначала закройте их",
                             {devicePath, processes});
    } else if (doubt) {
        result.doubt =
            Say("%1, возможно, занят: программы других пользователей посмотреть нельзя; если запуск не "
                "получит ответа, закройте другие программы, которые пользуются портом",
                {devicePath});
    }
    return result;
}

}  // namespace platform
