#include "settings/profile_store.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <optional>
#include <random>
#include <tuple>
#include <utility>

#include "platform/files.h"
#include "platform/profile_folder.h"
#include "platform/regular_file.h"
#include "platform/words.h"
#include "settings/stdio_file_ex.h"

namespace settings {

std::string g_namedProfile;

namespace {

// UTF-16 with a byte-order mark, every line as it stands: the form the restore reads back.
constexpr unsigned kProfileWriteFlags =
    CStdioFileEx::typeWide | CStdioFileEx::typeText | CStdioFileEx::modeCreate | CStdioFileEx::modeWrite;
// Names of the temporary file are guessed at random; a clash with a stale or planted file only costs a retry.
constexpr int kTemporaryNameAttempts = 64;
constexpr std::string_view kCannotKeepPrevious = "не удаётся сохранить прежний профиль как %1";

// A built-in text whose %1 is a path, with the system's error after it.
std::string Describe(std::string_view text, const std::string& path, int osError) {
    return platform::Say(text, {path}) + " (" + std::strerror(osError) + ")";
}

// Temporary files are named <profile>.new-<12 hex digits>; nothing else is ever taken for one.
constexpr std::string_view kTemporaryInfix = ".new-";
constexpr std::size_t kTemporaryDigits = 12;
// A generation's date, from the time its profile was written: YYYYMMDD-HHMMSS.
constexpr std::size_t kStampLength = 15;
// Two replacements within one second get -2, -3... after the date.
constexpr int kSameSecondNames = 100;

struct Place {
    std::string folder;  // "." for a bare name
    std::string name;
    std::string stem;       // the name without its extension
    std::string extension;  // ".pro", or empty
};

Place PlaceOf(const std::string& path) {
    Place p;
    const std::size_t slash = path.find_last_of(platform::kPathSeparators);
    p.folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    p.name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = p.name.rfind('.');
    if (dot == std::string::npos || dot == 0) {
        p.stem = p.name;
    } else {
        p.stem = p.name.substr(0, dot);
        p.extension = p.name.substr(dot);
    }
    return p;
}

std::string Join(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

bool AllDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool IsOurTemporary(std::string_view entry, const Place& profile) {
    const std::string prefix = profile.name + std::string(kTemporaryInfix);
    if (entry.size() != prefix.size() + kTemporaryDigits || !entry.starts_with(prefix)) return false;
    return std::all_of(entry.begin() + static_cast<std::ptrdiff_t>(prefix.size()), entry.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// <stem>-YYYYMMDD-HHMMSS[-N]<extension> gives (date, N); anything else is not a generation of ours.
std::optional<std::pair<std::string, int>> GenerationKey(std::string_view entry, const Place& profile) {
    if (!entry.starts_with(profile.stem + "-") || !entry.ends_with(profile.extension)) return std::nullopt;
    std::string_view middle = entry.substr(profile.stem.size() + 1);
    middle.remove_suffix(profile.extension.size());
    if (middle.size() < kStampLength) return std::nullopt;
    const std::string_view stamp = middle.substr(0, kStampLength);
    if (!AllDigits(stamp.substr(0, 8)) || stamp[8] != '-' || !AllDigits(stamp.substr(9))) return std::nullopt;
    const std::string_view rest = middle.substr(kStampLength);
    if (rest.empty()) return std::make_pair(std::string(stamp), 1);
    if (rest[0] != '-' || !AllDigits(rest.substr(1)) || rest.size() > 4) return std::nullopt;
    return std::make_pair(std::string(stamp), std::stoi(std::string(rest.substr(1))));
}

bool IsOwnRegularFile(const std::string& path) {
    const platform::PathInfo info = platform::Examine(path, false);
    return info.kind == platform::PathInfo::Kind::File && info.ours;
}

// An interrupted run (Ctrl-C, SIGTERM, a power cut) may have left its temporary file; only this profile's
// own pattern is touched, and only plain files of ours.
void RemoveStaleTemporaries(const Place& profile) {
    for (const std::string& entry : platform::FolderEntries(profile.folder)) {
        const std::string path = Join(profile.folder, entry);
        if (IsOurTemporary(entry, profile) && IsOwnRegularFile(path)) platform::RemoveFile(path);
    }
}

bool ReadWhole(const std::string& path, std::string* bytes) {
    std::optional<std::string> read = platform::ReadRegularFile(path, std::numeric_limits<std::size_t>::max(),
                                                                "профиль настроек", nullptr, false);
    if (!read) return false;
    *bytes = std::move(*read);
    return true;
}

// Creates a new file beside the profile, never through a link and never over an existing file.
platform::File CreateTemporary(const std::string& profilePath, std::string* temporaryPath, std::string* why) {
    static std::atomic<unsigned> counter{0};
    std::random_device entropy;
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".new-%08x%04x", entropy(), counter.fetch_add(1) & 0xFFFF);
        *temporaryPath = profilePath + suffix;
        platform::File file =
            platform::OpenFile(*temporaryPath, O_WRONLY | O_CREAT | O_EXCL | platform::kOpenNoFollow, 0600);
        if (file) return file;
        if (errno != EEXIST && errno != EINTR) {
            *why = Describe("не удаётся создать %1", *temporaryPath, errno);
            return file;
        }
    }
    *why = platform::Say("не найти свободного имени для временного файла рядом с %1", {profilePath});
    return platform::File();
}

// A copy for file systems without hard links: whole on the disk under a temporary name, then renamed.
bool CopyAsGeneration(const std::string& profilePath, const std::string& bytes, const std::string& target,
                      std::string* why) {
    std::string temporaryPath;
    platform::File file = CreateTemporary(profilePath, &temporaryPath, why);
    if (!file) return false;
    bool ok = file.WriteAll(bytes.data(), bytes.size()) && platform::SyncFile(file.Descriptor());
    const int e = errno;
    ok = file.Close() && ok;
    if (ok && platform::RenameReplacing(temporaryPath, target)) return true;
    *why = Describe(kCannotKeepPrevious, target, ok ? errno : e);
    platform::RemoveFile(temporaryPath);
    return false;
}

// Keeps the profile about to be replaced under a dated name beside it. A hard link is atomic and copies
// nothing; where the file system has none, a copy is made the way the profile itself is written.
bool KeepGeneration(const std::string& profilePath, const Place& profile, const std::string& bytes,
                    std::time_t written, std::string* keptAs, std::string* why) {
    std::tm local{};
    platform::LocalTime(written, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    for (int n = 1; n <= kSameSecondNames; ++n) {
        const std::string name = profile.stem + "-" + stamp +
                                 (n > 1 ? "-" + std::to_string(n) : std::string()) + profile.extension;
        const std::string target = Join(profile.folder, name);
        if (platform::HardLink(profilePath, target)) {
            *keptAs = target;
            return true;
        }
        if (errno == EEXIST) continue;
        if (errno != EPERM && errno != EXDEV && errno != EOPNOTSUPP && errno != EMLINK && errno != ENOSYS) {
            *why = Describe(kCannotKeepPrevious, target, errno);
            return false;
        }
        if (platform::Examine(target, false).kind != platform::PathInfo::Kind::Missing) continue;
        if (!CopyAsGeneration(profilePath, bytes, target, why)) return false;
        *keptAs = target;
        return true;
    }
    *why =
        platform::Say("не найти свободного имени, чтобы сохранить прежний профиль рядом с %1", {profilePath});
    return false;
}

// Only the newest generations are kept, newest by the files' own times: a name tells when the local clock
// said the profile was written, and a clock that was once ahead leaves names that would outlast every later
// generation. The one just kept is never pruned, whatever its time says.
void PruneGenerations(const std::string& profilePath, const std::string& justKept) {
    std::vector<std::string> generations = ProfileGenerations(profilePath);
    std::erase(generations, justKept);
    const std::size_t others = justKept.empty() ? kKeptGenerations : kKeptGenerations - 1;
    for (std::size_t i = 0; i + others < generations.size(); ++i) platform::RemoveFile(generations[i]);
}

}  // namespace

std::vector<std::string> ProfileGenerations(const std::string& profilePath) {
    const Place profile = PlaceOf(profilePath);
    // Equal times (two profiles written within a second) fall back on the names' order.
    std::vector<std::tuple<std::time_t, std::pair<std::string, int>, std::string>> found;
    for (const std::string& entry : platform::FolderEntries(profile.folder)) {
        const auto key = GenerationKey(entry, profile);
        if (!key) continue;
        const std::string path = Join(profile.folder, entry);
        const platform::PathInfo info = platform::Examine(path, false);
        if (info.kind == platform::PathInfo::Kind::File && info.ours)
            found.emplace_back(info.modified, *key, path);
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> paths;
    paths.reserve(found.size());
    for (auto& f : found) paths.push_back(std::move(std::get<2>(f)));
    return paths;
}

std::string ProfilePath(std::string* why) {
    if (!g_namedProfile.empty()) return g_namedProfile;
    const platform::ProfileFolder folder = platform::SettingsProfileFolder();
    if (!folder.ok) {
        if (why != nullptr) *why = folder.error;
        return std::string();
    }
    return folder.path + platform::kPathSeparator + platform::kProfileFileName;
}

bool ReplaceProfile(const std::string& profilePath, const std::vector<std::u16string>& lines,
                    std::string* why, ReplacedProfile* replaced) {
    const Place profile = PlaceOf(profilePath);
    RemoveStaleTemporaries(profile);
    ReplacedProfile outcome;
    std::string reason;
    std::string temporaryPath;
    platform::File temporary = CreateTemporary(profilePath, &temporaryPath, &reason);
    if (!temporary) {
        if (why != nullptr) *why = reason;
        return false;
    }
    bool written = false;
    {
        CStdioFileEx file;
        CFileException error;
        if (!file.Attach(std::move(temporary), temporaryPath, kProfileWriteFlags, &error)) {
            reason = error.what();
        } else {
            try {
                for (const std::u16string& line : lines) file.WriteString(std::u16string_view(line));
                file.Sync();
                file.Close();
                written = true;
            } catch (const CFileException& e) {
                reason = e.what();
            }
        }
    }
    // The profile being replaced may hold the only good copy of a tracker's settings (a retry after a failed
    // upload backs up factory settings): it is kept before anything replaces it.
    const platform::PathInfo old = platform::Examine(profilePath, false);
    if (written && old.kind == platform::PathInfo::Kind::File) {
        outcome.existed = true;
        std::string oldBytes, newBytes;
        if (!ReadWhole(profilePath, &oldBytes) || !ReadWhole(temporaryPath, &newBytes)) {
            reason =
                Describe("не удаётся прочитать прежний профиль %1, чтобы сохранить его", profilePath, errno);
            written = false;
        } else if (oldBytes == newBytes) {
            outcome.unchanged = true;
        } else if (!KeepGeneration(profilePath, profile, oldBytes, old.modified, &outcome.keptAs, &reason)) {
            written = false;
        }
    }
    if (written && !platform::RenameReplacing(temporaryPath, profilePath)) {
        reason = Describe("не удаётся поставить новый профиль на место %1", profilePath, errno);
        written = false;
        if (!outcome.keptAs.empty()) platform::RemoveFile(outcome.keptAs);
    }
    if (!written) {
        platform::RemoveFile(temporaryPath);
        if (why != nullptr) *why = reason;
        return false;
    }
    PruneGenerations(profilePath, outcome.keptAs);
    if (replaced != nullptr) *replaced = outcome;
    return true;
}

}  // namespace settings
