// The support log of a terminal run (--log FILE): every byte sent and received on the line, in hex with the
// printable text beside it, and each page, box and the outcome, each with the time it happened.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/serial_device.h"

namespace app::console {

class SupportLog {
public:
    // Opens `path` for appending (a log is never truncated: an earlier run's record may be the one that
    // matters), creating it readable by this user only. Refuses a symbolic link, what is not a regular file,
    // a file of another user, the firmware image and the settings profile (which a log appended to would
    // spoil); false with *error then, and nothing is left created.
    bool Open(const std::string& path, const std::string& firmwarePath, const std::string& profilePath,
              std::string* error);
    bool IsOpen() const { return file_ != nullptr; }

    void Event(std::string_view what);
    // `count` bytes in one direction: "sent" or "received".
    void Bytes(std::string_view direction, const std::string& port, const void* data, std::size_t count);

    // A serial backend whose devices report their traffic here; it opens devices through `inner`.
    std::unique_ptr<platform::SerialBackend> Tap(platform::SerialBackend& inner);

private:
    void LineLocked(std::string_view text, const std::string& stamp);
    void FlushBytesLocked();
    void FlushRepeatsLocked();

    struct Closer {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    std::mutex mutex_;
    std::unique_ptr<std::FILE, Closer> file_;
    // Bytes that go one way in quick succession are written as one record (a reader often gets one byte at a
    // time): direction, port, bytes, the time of the first and of the last.
    std::string pendingDirection_, pendingPort_, pendingBytes_, pendingStamp_;
    std::chrono::steady_clock::time_point pendingLast_{};
    // An event repeated at once (a port that will not open, tried again and again) is counted, not copied.
    std::string lastEvent_;
    long repeats_ = 0;
};

// Every run keeps a log unless --log names one: in the per-user state folder (beside the settings profile),
// as qk950-<local date>-<time>-<process>.log, of which the newest kKeptRunLogs are kept. Support asks for the
// log of the run that went wrong, which is seldom the last one, and a folder of logs growing without end
// would be noticed only when the disk is full.
inline constexpr int kKeptRunLogs = 10;
// A new log's path in `folder`, named for the time `t` and this process; empty with *why when no state
// folder can be had (`folder` empty: the state folder).
std::string NewRunLogPath(std::string* why, std::time_t t, const std::string& folder = std::string());
// Removes the oldest of our run logs in `folder` beyond kKeptRunLogs; `keep` is never removed. Only regular
// files by our name pattern are touched.
void PruneRunLogs(const std::string& folder, const std::string& keep);

// A run's own log in the state folder, with its tap on the serial line for as long as this lives: what the
// windows keep for each run (the terminal, which may be told --log FILE, opens its own).
class RunLog {
public:
    // Opens the log, names the run in it with `what`, and taps the line; the log's path for the summary, or
    // empty when no log could be had (the run goes on without one).
    std::string Start(const std::string& what);
    ~RunLog();
    SupportLog& Log() { return log_; }

private:
    SupportLog log_;
    std::unique_ptr<platform::SerialBackend> tap_;
    std::string path_;
};

// Hex dump lines of `data`, 16 bytes each: "46 52 43 2c ...  FRC,...". Exposed for tests.
std::string HexDump(const void* data, std::size_t count, std::string_view indent);

}  // namespace app::console
