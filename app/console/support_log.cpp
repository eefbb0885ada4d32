/*
 * Writes a run's support log: stamped events, and the bytes that pass on the serial line as hex
 * dumps. Open refuses a path that is the firmware image, the profile, a link, not a regular file,
 * or another user's file. Event and Bytes share one mutex: they gather consecutive bytes into
 * burst records and collapse a repeated event into a count. Tap wraps a serial backend so that
 * each device it opens reports its opens, closes, reads, writes and failures here. RunLog::Start
 * chooses a stamped path, opens it, prunes old run logs and installs the tap, and its destructor
 * uninstalls the tap.
 */
#include "app/console/support_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/profile_folder.h"
#include "platform/serial_forwarding.h"
#include "platform/text.h"
#include "platform/words.h"

namespace app::console {

namespace {

constexpr std::string_view kRunLogPrefix = "qk950-";
constexpr std::string_view kRunLogSuffix = ".log";

// The name must be strictly longer than prefix and suffix together, so at least one character lies
// between them.
bool IsRunLogName(const std::string& name) {
    return name.size() > kRunLogPrefix.size() + kRunLogSuffix.size() && name.rfind(kRunLogPrefix, 0) == 0 &&
           name.compare(name.size() - kRunLogSuffix.size(), kRunLogSuffix.size(), kRunLogSuffix) == 0;
}

// A UTC stamp with milliseconds, taken as the epoch milliseconds modulo 1000 and appended after
// the seconds with a trailing Z.
std::string Now() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t t = system_clock::to_time_t(now);
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    platform::UtcTime(t, &tm);
    char buf[48];
    const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    std::snprintf(buf + n, sizeof buf - n, ".%03lldZ", static_cast<long long>(ms));
    return buf;
}

// Forwards every call to the inner device. Only positive counts are dumped, and negative results
// are logged with the inner device's error, so a zero-byte read or write leaves no trace.
class TappedDevice final : public platform::ForwardingSerialDevice {
public:
    TappedDevice(std::unique_ptr<platform::SerialDevice> inner, SupportLog& log, std::string port)
        : ForwardingSerialDevice(std::move(inner)), log_(log), port_(std::move(port)) {}
    ~TappedDevice() override { log_.Event("close " + port_); }

    long Write(const void* data, std::size_t count) override {
        const long n = Inner().Write(data, count);
        if (n > 0) log_.Bytes("sent", port_, data, static_cast<std::size_t>(n));
        if (n < 0) log_.Event("write failed on " + port_ + ": " + Inner().LastError().text);
        return n;
    }
    long Read(void* buffer, std::size_t count) override {
        const long n = Inner().Read(buffer, count);
        if (n > 0) log_.Bytes("received", port_, buffer, static_cast<std::size_t>(n));
        if (n < 0) log_.Event("read failed on " + port_ + ": " + Inner().LastError().text);
        return n;
    }

private:
    SupportLog& log_;
    std::string port_;
};

class TapBackend final : public platform::SerialBackend {
public:
    TapBackend(platform::SerialBackend& inner, SupportLog& log) : inner_(inner), log_(log) {}
    // The failure text is added only when the caller passed an error slot. On success the device
    // is wrapped, so its close is logged when the wrapper is destroyed.
    std::unique_ptr<platform::SerialDevice> Open(const std::string& path,
                                                 platform::SerialError* error) override {
        auto device = inner_.Open(path, error);
        if (!device) {
            log_.Event("open " + path + " failed" + (error ? ": " + error->text : std::string()));
            return nullptr;
        }
        log_.Event("open " + path);
        return std::make_unique<TappedDevice>(std::move(device), log_, path);
    }

private:
    platform::SerialBackend& inner_;
    SupportLog& log_;
};

}  // namespace

// Each row holds 16 bytes: hex pairs, then the printable ASCII with '.' for others. A short last
// row pads three spaces per missing byte so the text column lines up. Example: bytes 41 00 42 give
// "41 00 42 ", 39 spaces, " A.B". A count of 0 gives an empty string.
std::string HexDump(const void* data, std::size_t count, std::string_view indent) {
    static constexpr char kHex[] = "0123456789abcdef";
    const auto* p = static_cast<const unsigned char*>(data);
    std::string out;
    for (std::size_t row = 0; row < count; row += 16) {
        std::string hex, text;
        for (std::size_t i = row; i < row + 16; ++i) {
            if (i < count) {
                hex += kHex[p[i] >> 4];
                hex += kHex[p[i] & 15];
                hex += ' ';
                text += p[i] >= 0x20 && p[i] < 0x7F ? static_cast<char>(p[i]) : '.';
            } else {
                hex += "   ";
            }
        }
        out.append(indent).append(hex).append(" ").append(text).append("\n");
    }
    return out;
}

namespace {
// Why a log file is refused (%1 the file; %2 the system's reason).
constexpr std::string_view kLogIsTheImage = "%1 — это образ прошивки: укажите для журнала другой файл";
constexpr std::string_view kLogIsTheProfile = "%1 — это профиль настроек: укажите для журнала другой файл";
constexpr std::string_view kLogIsALink =
    "%1 — символическая ссылка: укажите для журнала свой файл, например --log qk950.log";
constexpr std::string_view kLogNotAFile =
    "%1 — не обычный файл: укажите для журнала файл, например --log qk950.log";
constexpr std::string_view kLogOthersFile =
    "%1 принадлежит другому пользователю: укажите для журнала свой файл";
constexpr std::string_view kLogUnwritable = "не удаётся писать в файл журнала %1 (%2): укажите другой файл";
}  // namespace

bool SupportLog::Open(const std::string& path, const std::string& firmwarePath,
                      const std::string& profilePath, std::string* error) {
    // The log holds the tracker's settings as they pass on the line (passwords among them): it is this
    // user's own file, readable by nobody else, and never reached through a link or in a file someone else
    // owns (a link planted at a shared path would send it wherever its maker chose).
    const std::pair<const std::string*, std::string_view> others[] = {{&firmwarePath, kLogIsTheImage},
                                                                      {&profilePath, kLogIsTheProfile}};
    const std::string shown = platform::ShownPath(platform::WidePath(path));
    // A profile a keep-settings run has yet to write does not exist, so the same name is caught before a
    // file is created, and the same file by another name once it is open.
    const std::string absolute = platform::AbsolutePath(path);
    // A name match catches a profile that does not exist yet. An empty absolute path on either
    // side skips this check, and the descriptor check below still applies once the file is open.
    for (const auto& [other, what] : others) {
        if (!other->empty() && !absolute.empty() && platform::AbsolutePath(*other) == absolute) {
            *error = platform::Say(what, {shown});
            return false;
        }
    }
    // With no-follow, a symbolic link fails with ELOOP. With non-blocking, opening a FIFO that has
    // no reader fails with ENXIO instead of waiting.
    constexpr int kFlags = O_WRONLY | O_APPEND | platform::kOpenNoFollow | platform::kOpenNonBlocking;
    bool created = false;
    platform::File opened = platform::OpenFile(path, kFlags);
    // A new file is created only when none existed, with O_EXCL and mode 0600, so a file that
    // appears between the two calls fails here rather than being taken over. `created` marks that
    // this call made the file.
    if (!opened && errno == ENOENT) {
        opened = platform::OpenFile(path, kFlags | O_CREAT | O_EXCL, 0600);
        created = static_cast<bool>(opened);
    }
    if (!opened) {
        const int err = errno;
        if (err == ELOOP) {
            *error = platform::Say(kLogIsALink, {shown});
        } else if (err == EISDIR || err == ENXIO) {  // a folder; a named pipe nobody reads
            *error = platform::Say(kLogNotAFile, {shown});
        } else {
            *error = platform::Say(kLogUnwritable, {shown, std::strerror(err)});
        }
        return false;
    }
    const auto refuse = [&](std::string why) {
        // The file is removed only if this call created it and the path still names the opened
        // file, so a file swapped in at the path is not deleted.
        if (created && platform::IsSameFile(opened.Descriptor(), path)) platform::RemoveFile(path);
        opened.Close();
        *error = std::move(why);
        return false;
    };
    struct stat st {};
    // The checks go by the descriptor, so they judge the file actually opened, not whatever the
    // path names now.
    if (::fstat(opened.Descriptor(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return refuse(platform::Say(kLogNotAFile, {shown}));
    }
#ifndef _WIN32
    if (st.st_uid != ::geteuid()) {
        return refuse(platform::Say(kLogOthersFile, {shown}));
    }
#endif
    // The same image or profile reached through another name, a hard link for one, is caught here
    // by file identity.
    for (const auto& [other, what] : others) {
        if (!other->empty() && platform::IsSameFile(opened.Descriptor(), *other)) {
            return refuse(platform::Say(what, {shown}));
        }
    }
    // The descriptor goes back to blocking before it becomes the append stream, so later writes
    // wait rather than fail.
    platform::ClearNonBlocking(opened.Descriptor());
    file_.reset(opened.IntoStream("ab"));
    if (!file_) return refuse(platform::Say(kLogUnwritable, {shown, std::strerror(errno)}));
    return true;
}

namespace {
// Bytes further apart than this, or more of them than this, start a new record.
constexpr auto kBurstGap = std::chrono::milliseconds(50);
constexpr std::size_t kBurstBytes = 4096;
}  // namespace

// Methods ending in Locked expect mutex_ to be held by the caller.
void SupportLog::LineLocked(std::string_view text, const std::string& stamp) {
    std::fprintf(file_.get(), "%s %.*s\n", stamp.c_str(), static_cast<int>(text.size()), text.data());
}

// Clearing lastEvent_ means the next event is written out even if it matches the one before.
// Repeats therefore collapse only when no bytes passed between them.
void SupportLog::FlushRepeatsLocked() {
    if (repeats_ > 0) LineLocked("(the same " + std::to_string(repeats_) + " more times)", Now());
    repeats_ = 0;
    lastEvent_.clear();
}

// The repeat count goes out first so the lines stay in time order. The header carries the stamp of
// the burst's first chunk, for example "sent 1 byte to" and the port. Nothing is flushed to disk
// here.
void SupportLog::FlushBytesLocked() {
    if (pendingBytes_.empty()) return;
    FlushRepeatsLocked();
    const std::size_t count = pendingBytes_.size();
    LineLocked(pendingDirection_ + " " + std::to_string(count) + " byte" + (count == 1 ? "" : "s") +
                   (pendingDirection_ == "sent" ? " to " : " from ") + pendingPort_,
               pendingStamp_);
    const std::string dump = HexDump(pendingBytes_.data(), count, "    ");
    std::fwrite(dump.data(), 1, dump.size(), file_.get());
    pendingBytes_.clear();
}

void SupportLog::Event(std::string_view what) {
    std::lock_guard lock(mutex_);
    if (!file_) return;
    // Held-back bytes go out before the event so that the log keeps its time order.
    FlushBytesLocked();
    if (what == lastEvent_) {
        ++repeats_;
        return;
    }
    FlushRepeatsLocked();
    LineLocked(what, Now());
    lastEvent_ = what;
    std::fflush(file_.get());
}

void SupportLog::Bytes(std::string_view direction, const std::string& port, const void* data,
                       std::size_t count) {
    std::lock_guard lock(mutex_);
    if (!file_) return;
    // The gap is measured on the steady clock, while stamps use wall time. A burst ends on a
    // change of direction or port, a gap over 50 ms, or once it holds 4096 bytes or more. Example:
    // 4000 bytes are pending and 200 more arrive in the same direction within 50 ms, so they are
    // appended to make 4200, and the next chunk starts a new record.
    const auto now = std::chrono::steady_clock::now();
    if (!pendingBytes_.empty() && (direction != pendingDirection_ || port != pendingPort_ ||
                                   now - pendingLast_ > kBurstGap || pendingBytes_.size() >= kBurstBytes)) {
        FlushBytesLocked();
    }
    if (pendingBytes_.empty()) {
        pendingDirection_ = direction;
        pendingPort_ = port;
        pendingStamp_ = Now();
    }
    pendingBytes_.append(static_cast<const char*>(data), count);
    pendingLast_ = now;
    // What is held back is written with the next record; a run that ends writes its outcome, which flushes.
    std::fflush(file_.get());
}

// The returned backend keeps references to `inner` and to this log, so both must outlive it.
std::unique_ptr<platform::SerialBackend> SupportLog::Tap(platform::SerialBackend& inner) {
    return std::make_unique<TapBackend>(inner, *this);
}

}  // namespace app::console

namespace app::console {

// An empty folder means the settings profile folder; if that cannot be had, *why is set and an
// empty path is returned. Local time is used, falling back to UTC. The process id tells apart runs
// started in the same second.
std::string NewRunLogPath(std::string* why, std::time_t t, const std::string& folder) {
    std::string dir = folder;
    if (dir.empty()) {
        const platform::ProfileFolder state = platform::SettingsProfileFolder();
        if (!state.ok) {
            *why = state.error;
            return {};
        }
        dir = state.path;
    }
    std::tm tm{};
    if (!platform::LocalTime(t, &tm)) platform::UtcTime(t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    std::string path = dir;
    path.append("/").append(kRunLogPrefix).append(stamp).append("-").append(std::to_string(::getpid()));
    return path.append(kRunLogSuffix);
}

// Only regular files whose names match the run-log pattern count. The oldest are removed first
// until kKeptRunLogs remain, but `keep` is never removed. If `keep` is among the oldest, the next
// one goes in its place.
void PruneRunLogs(const std::string& folder, const std::string& keep) {
    std::vector<std::string> logs;
    for (const std::string& name : platform::FolderEntries(folder)) {
        if (!IsRunLogName(name)) continue;
        std::string path = folder;
        path.append("/").append(name);
        if (platform::Examine(path, false).kind == platform::PathInfo::Kind::File) logs.push_back(path);
    }
    if (logs.size() <= static_cast<std::size_t>(kKeptRunLogs)) return;
    // The names begin with the date and time, so their order is the runs' order.
    std::sort(logs.begin(), logs.end());
    std::size_t excess = logs.size() - kKeptRunLogs;
    for (const std::string& path : logs) {
        if (excess == 0) break;
        if (path == keep) continue;
        platform::RemoveFile(path);
        --excess;
    }
}

// Repeated calls return the first path. On failure an empty string comes back, no tap is installed
// and the reason is dropped. The log is opened before pruning, so the new file is counted and
// spared. The opening event is written before the line is tapped.
std::string RunLog::Start(const std::string& what) {
    if (!path_.empty()) return path_;
    std::string why;
    std::string path = NewRunLogPath(&why, std::time(nullptr));
    if (path.empty() || !log_.Open(path, std::string(), std::string(), &why)) return {};
    PruneRunLogs(path.substr(0, path.find_last_of('/')), path);
    log_.Event(what);
    tap_ = log_.Tap(platform::CurrentSerialBackend());
    platform::InstallSerialBackend(tap_.get());
    path_ = platform::AbsolutePath(path);
    return path_;
}

// The destructor body runs before the members are destroyed, so the installed backend is cleared
// while tap_ still exists.
RunLog::~RunLog() {
    if (tap_) platform::InstallSerialBackend(nullptr);
}

}  // namespace app::console
