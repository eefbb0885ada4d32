// Opening a file the program did not create. A FIFO, a terminal or a device at a path the technician named
// would block a plain open() or read() for ever (on the windows' UI thread, too), so the kind is checked on a
// descriptor opened without blocking, and only a regular file is handed back.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file.h"

namespace platform {

// The refusals, the same on every system: %1 what the file is, %2 its path, %3 the system's error.
inline constexpr std::string_view kMissingRefusal = "%1 %2 не существует: проверьте путь";
inline constexpr std::string_view kUnreadable = "не удаётся прочитать %1 %2 (%3)";
inline constexpr std::string_view kUnreadableForRights =
    "не удаётся прочитать %1 %2 (%3): проверьте права на него";
inline constexpr std::string_view kFolderRefusal = "%1 %2 — папка: укажите файл в ней";
inline constexpr std::string_view kNotRegularRefusal = "%1 %2 — не обычный файл: укажите обычный файл";

// Opens `path` read-only if it names a regular file. Never blocks, whatever is there. Symbolic links are
// followed unless `followLinks` is false (then a link is refused). Returns a descriptor in blocking mode
// (close-on-exec), or an empty File with what is wrong and what to do in *why; `what` names the file in that
// message as a built-in text the catalogs translate ("файл прошивки", "файл языка"...).
File OpenRegularFileForReading(const std::string& path, const std::string& what, std::string* why,
                               bool followLinks = true);

// The whole of the regular file at `path`, opened as OpenRegularFileForReading does. Nothing when it is not
// one, cannot be read to its end, or holds more than `limit` bytes; *why then says which and what to do.
std::optional<std::string> ReadRegularFile(const std::string& path, std::size_t limit,
                                           const std::string& what, std::string* why,
                                           bool followLinks = true);

// Whether `path` names a regular file (symbolic links followed), without opening it; the reason in *why when
// not. For callers that hand the path on to a library that opens it itself.
bool IsRegularFile(const std::string& path, const std::string& what, std::string* why);

}  // namespace platform
